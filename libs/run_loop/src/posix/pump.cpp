/*
 * Sends the platform-neutral pump to the poll-based POSIX pump.
 */
#include "pellamy_run_loop/pump.hpp"

#include "pellamy_run_loop/posix.hpp"

namespace pellamy_run_loop {

int pump(PlatformRunLoop& loop, int timeout_ms) { return posix::pump(loop, timeout_ms); }

}  // namespace pellamy_run_loop
