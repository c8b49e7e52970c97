#include "pellamy_run_loop/sender.hpp"

#include "pellamy_run_loop/backend.hpp"
#include "pellamy_run_loop/platform_run_loop.hpp"

namespace pellamy_run_loop {

bool RunLoopSender::send(DeferredCall call) const {
  std::shared_ptr<CallQueue> queue = queue_.lock();
  if (!queue) return false;  // `call` is released unrun here, on this thread
  queue->push(std::move(call));
  return true;
}

void RunLoopSender::wake() const {
  if (std::shared_ptr<CallQueue> queue = queue_.lock()) queue->wake();
}

bool RunLoopSender::loop_shut_down() const {
  std::shared_ptr<const std::atomic<bool>> flag = shared_shut_down_.lock();
  return !flag || flag->load(std::memory_order_acquire);
}

bool RunLoopSender::post(DeferredCall call) const {
  if (loop_shut_down()) return false;
  if (!send(std::move(call))) return false;
  // A shutdown that raced the push: the call stays queued (it runs if the
  // loop still handles its wakes, or is released at teardown), but the
  // caller must not count on it.
  return !loop_shut_down();
}

bool RunLoopSender::is_same_thread() const { return os_thread_id() == thread_id_; }

}  // namespace pellamy_run_loop
