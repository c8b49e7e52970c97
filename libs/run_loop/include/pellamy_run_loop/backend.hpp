#pragma once

#include <cstdint>
#include <memory>

namespace pellamy_run_loop {

// What the portable core needs of the operating system. One back end per
// platform loop; the POSIX one uses an eventfd and a timerfd, the Win32 one a
// message-only window with PostMessageW and SetTimer.
class LoopBackend {
 public:
  virtual ~LoopBackend() = default;

  // Makes the GUI thread run the call queue's drain soon. Any thread; must
  // stay safe for as long as any call queue referring to this back end lives.
  virtual void post_wake() = 0;

  // (Re)arms the single system timer of the loop so that the timer pass runs
  // in about `ms` milliseconds; replaces the previous arming. GUI thread.
  virtual void arm(std::uint32_t ms) = 0;
};

// The back end of this platform, or null when the OS refused its resources.
std::shared_ptr<LoopBackend> make_platform_backend();

// The calling thread's OS thread id (gettid, GetCurrentThreadId).
std::uint32_t os_thread_id();

}  // namespace pellamy_run_loop
