#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "pellamy_run_loop/sender.hpp"

namespace pellamy_run_loop {

class RunLoop;
class RunLoopTask;

// What a poll of a task body answers.
enum class Poll : std::uint8_t { Ready, Pending };

// How a task ended.
enum class TaskOutcome : std::uint8_t { Completed, Cancelled };

// The wake handle a body is polled with. Copies may be kept and used on any
// thread; each wake posts one run of the task to the GUI thread (nothing is
// posted once the loop is shut down). Holding a waker keeps the task alive.
class Waker {
 public:
  explicit Waker(std::shared_ptr<RunLoopTask> task) : task_(std::move(task)) {}

  void wake() const;

 private:
  std::shared_ptr<RunLoopTask> task_;
};

// A resumable computation run on the GUI thread: an explicit state machine
// that is polled with a waker and answers Ready when done or Pending when it
// waits for something (after arranging for the waker to be woken).
class TaskBody {
 public:
  virtual ~TaskBody() = default;
  virtual Poll poll(const Waker& waker) = 0;
};

// A body from a callable `Poll(const Waker&)`; its state lives in the callable.
template <class F>
std::unique_ptr<TaskBody> make_task_body(F&& f) {
  struct Body final : TaskBody {
    explicit Body(F&& f) : f(std::forward<F>(f)) {}
    Poll poll(const Waker& waker) override { return f(waker); }
    std::decay_t<F> f;
  };
  return std::make_unique<Body>(std::forward<F>(f));
}

// A spawned task. Created by RunLoop::spawn; kept alive by its queued runs and
// its wakers, and released with its body when the last of them goes.
class RunLoopTask : public std::enable_shared_from_this<RunLoopTask> {
  struct PassKey {};
  friend class RunLoop;

 public:
  RunLoopTask(PassKey, RunLoopSender sender, std::unique_ptr<TaskBody> body)
      : sender_(std::move(sender)), body_(std::move(body)) {}

  // Posts one run of the task (any thread). Dropped once the loop is shut down.
  void schedule();

  // Empty while pending. GUI thread.
  std::optional<TaskOutcome> outcome() const { return outcome_; }
  bool is_aborted() const { return aborted_.load(std::memory_order_acquire); }

 private:
  void run();
  // Nothing while the body is pending.
  std::optional<TaskOutcome> poll();
  // Marks the task aborted and hands its body out, so that the caller can
  // release it where no lock of ours is held. Never polled again.
  std::unique_ptr<TaskBody> abort();

  RunLoopSender sender_;
  std::unique_ptr<TaskBody> body_;
  std::optional<TaskOutcome> outcome_;
  std::atomic<bool> aborted_{false};
};

}  // namespace pellamy_run_loop
