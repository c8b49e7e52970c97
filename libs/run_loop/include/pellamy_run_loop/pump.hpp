#pragma once

#include "pellamy_run_loop/platform_run_loop.hpp"

namespace pellamy_run_loop {

// Waits up to `timeout_ms` (0: just looks, negative: without limit) for the
// loop's wake or timer and handles what is ready; returns how many events
// were handled. What a host's event loop does on the GUI thread, for tests
// and for a thread that has no host loop to lean on. GUI thread.
int pump(PlatformRunLoop& loop, int timeout_ms = 0);

}  // namespace pellamy_run_loop
