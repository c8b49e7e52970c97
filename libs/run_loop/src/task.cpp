#include "pellamy_run_loop/task.hpp"

namespace pellamy_run_loop {

void Waker::wake() const {
  if (task_) task_->schedule();
}

void RunLoopTask::schedule() {
  // Every wake posts its own run; a run that finds the task finished does
  // nothing.
  std::shared_ptr<RunLoopTask> self = shared_from_this();
  if (sender_.loop_shut_down()) return;
  sender_.send([self = std::move(self)]() { self->run(); });
}

void RunLoopTask::run() {
  if (outcome_ || is_aborted()) return;
  std::optional<TaskOutcome> answer = poll();
  if (answer) outcome_ = answer;
}

std::optional<TaskOutcome> RunLoopTask::poll() {
  if (is_aborted() || !body_) return TaskOutcome::Cancelled;
  // The body is held here while it runs: if it shuts the loop down (and so
  // aborts this task) it must not be destroyed under its own feet. An abort
  // during the poll leaves the body with us and it is released below.
  std::unique_ptr<TaskBody> body = std::move(body_);
  Poll answer = body->poll(Waker(shared_from_this()));
  if (is_aborted()) {
    body.reset();
    return TaskOutcome::Cancelled;
  }
  if (answer == Poll::Ready) {
    // A finished body is never polled again; release what it holds now.
    body.reset();
    return TaskOutcome::Completed;
  }
  body_ = std::move(body);
  return std::nullopt;
}

std::unique_ptr<TaskBody> RunLoopTask::abort() {
  aborted_.store(true, std::memory_order_release);
  return std::move(body_);
}

}  // namespace pellamy_run_loop
