#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <vector>

#include "pellamy_run_loop/clock.hpp"
#include "pellamy_run_loop/deferred_call.hpp"
#include "pellamy_run_loop/error.hpp"
#include "pellamy_run_loop/platform_run_loop.hpp"
#include "pellamy_run_loop/sender.hpp"
#include "pellamy_run_loop/task.hpp"
#include "pellamy_run_loop/timer_handle.hpp"

namespace pellamy_run_loop {

// Implemented by the completion guards of blocking calls: shutdown tells each
// registered listener so that no waiter is left hanging.
class ShutdownListener {
 public:
  virtual ~ShutdownListener() = default;
  virtual void notify_shutdown() = 0;
};

// Registers a listener for the next shutdown (held weakly). Entries whose
// listener is gone are pruned in the same pass.
void add_shutdown_listener(const std::shared_ptr<ShutdownListener>& listener);

// The GUI thread's loop. At most one is registered per process; it belongs to
// the thread that initialised it. The loop runs no event loop of its own:
// its back end is dispatched by the host's loop on the GUI thread (see
// posix.hpp for the POSIX one).
//
// Locks: the init lock is taken first; under it the sender, GUI-thread and
// listener locks and a loop's task-list lock are taken one at a time; the
// call-queue lock is a leaf. No posted call, task poll or timer callback runs
// while any of them is held.
class RunLoop : public std::enable_shared_from_this<RunLoop> {
  struct PassKey {};

 public:
  // Registers the calling thread as the GUI thread and creates its loop, or
  // (on that thread) counts up and returns the same loop. `clock` is used only
  // when a new loop is made; null means the steady clock.
  // Errors: WrongThread when another thread's loop is registered;
  // AlreadyRegistered (not reachable in normal use); NotInitialized when the
  // OS refused the loop's resources.
  static Result<std::shared_ptr<RunLoop>> init(std::shared_ptr<Clock> clock = nullptr);

  // Balances one successful init; the last one shuts the loop down: waiters
  // of blocking calls are answered NotInitialized, tasks are aborted, and the
  // registration is cleared. Queued calls stay with the loop until it goes.
  // A deinit with nothing registered is logged and ignored. GUI thread.
  static void deinit();

  // The registered loop, on the GUI thread only.
  static Result<std::shared_ptr<RunLoop>> current();

  // True when a GUI thread is registered and it is the calling thread.
  static bool is_gui_thread();

  // A copy of the registered loop's sender, from any thread.
  static std::optional<RunLoopSender> gui_sender();

  RunLoop(PassKey, std::shared_ptr<PlatformRunLoop> platform);
  ~RunLoop();
  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;

  // A sender for this loop bound to the calling thread's OS id. GUI thread.
  RunLoopSender new_sender();

  // Spawns a task; its first poll runs in a later batch of posted calls.
  // Spawning on a shut-down loop is a fatal error. GUI thread.
  std::shared_ptr<RunLoopTask> spawn(std::unique_ptr<TaskBody> body);
  template <class F, class = std::enable_if_t<std::is_invocable_r_v<Poll, F&, const Waker&>>>
  std::shared_ptr<RunLoopTask> spawn(F&& poll_fn) {
    return spawn(make_task_body(std::forward<F>(poll_fn)));
  }

  // Runs `call` on the GUI thread after `delay`; releasing the handle
  // unschedules it. GUI thread.
  TimerHandle schedule(Duration delay, DeferredCall call);

  bool is_shut_down() const { return shut_down_.load(std::memory_order_acquire); }

  // The platform loop: the host's dispatch code keeps it (or a weak
  // reference) to deliver the back end's events.
  const std::shared_ptr<PlatformRunLoop>& platform() const { return platform_; }

  // Spawned tasks that still exist. Takes the task-list lock.
  std::size_t live_task_count() const;

 private:
  friend struct Registry;
  // Shutdown steps run by the last deinit; returns the aborted bodies so that
  // they are released with no lock held.
  std::vector<std::unique_ptr<TaskBody>> shut_down_and_abort_tasks();

  std::shared_ptr<PlatformRunLoop> platform_;
  std::shared_ptr<std::atomic<bool>> shared_shut_down_;
  mutable std::mutex tasks_mutex_;
  std::vector<std::weak_ptr<RunLoopTask>> active_tasks_;
  std::atomic<bool> shut_down_{false};
};

// Hands a task over to the GUI thread: `make_body` is moved into a posted call
// that, on the GUI thread, spawns the body it returns on the current loop.
// NotInitialized when there is no GUI sender or the post was refused (the
// inputs are then released, on this thread when there is no sender).
template <class MakeBody>
Result<void> spawn_on_gui_thread(MakeBody&& make_body) {
  std::optional<RunLoopSender> sender = RunLoop::gui_sender();
  if (!sender) return RunLoopError::NotInitialized;
  bool accepted = sender->post([make = std::forward<MakeBody>(make_body)]() mutable {
    Result<std::shared_ptr<RunLoop>> loop = RunLoop::current();
    if (!loop) return;
    (*loop)->spawn(make());
  });
  if (!accepted) return RunLoopError::NotInitialized;
  return {};
}

}  // namespace pellamy_run_loop
