#pragma once

#include <memory>

#include "pellamy_run_loop/platform_run_loop.hpp"

// The POSIX back end's face to whoever dispatches the GUI thread's events: a
// Linux CLAP host through posix-fd-support (both fds, readable) and
// timer-support (on_timer at any period), or a test through pump().
namespace pellamy_run_loop::posix {

// The eventfd that becomes readable when calls are queued, and the timerfd
// that becomes readable when the earliest timer is due; -1 when `loop` does
// not run on the POSIX back end.
int wake_fd(const PlatformRunLoop& loop);
int timer_fd(const PlatformRunLoop& loop);

// Handles readiness of either fd (clearing it) and runs the matching handler.
// Other fds are ignored. GUI thread.
void on_fd(PlatformRunLoop& loop, int fd);

// A periodic tick from the host: runs the timer pass (only due timers run).
void on_timer(PlatformRunLoop& loop);

// Waits up to `timeout_ms` (0: just looks, negative: without limit) for either
// fd and handles what is ready. Returns how many fds were handled. For tests
// and for a thread that has no host loop to lean on. GUI thread.
int pump(PlatformRunLoop& loop, int timeout_ms = 0);

}  // namespace pellamy_run_loop::posix
