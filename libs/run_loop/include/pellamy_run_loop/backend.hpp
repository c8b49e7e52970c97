#pragma once

#include <cstdint>
#include <memory>

namespace pellamy_run_loop {

class PlatformRunLoop;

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

  // Called once on the GUI thread when the platform loop that this back end
  // serves has been made: a back end that delivers events by itself (the
  // Win32 window procedure) keeps the loop weakly to hand them to it.
  virtual void attach(const std::weak_ptr<PlatformRunLoop>& /*loop*/) {}

  // Called when the platform loop is torn down, before its timers and queue
  // are released, on the thread that releases it (normally the GUI thread):
  // the back end gives back its OS resources (window, timer) before it
  // returns. Resources that only the GUI thread may free are freed there: a
  // release on another thread waits, bounded, for the GUI thread to do it.
  // A sender still pushing keeps the back end itself alive; its wake is then
  // dropped.
  virtual void close() {}
};

// The back end of this platform, or null when the OS refused its resources.
std::shared_ptr<LoopBackend> make_platform_backend();

// The calling thread's OS thread id (gettid, GetCurrentThreadId).
std::uint32_t os_thread_id();

}  // namespace pellamy_run_loop
