/*
 * Pushes lock, append, unlock, then wake the back end; take_all empties the list under the same
 * lock.
 */
#include "pellamy_run_loop/platform_run_loop.hpp"

namespace pellamy_run_loop {

void CallQueue::push(DeferredCall call) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(call));
  }
  backend_->post_wake();
}

void CallQueue::take_all(std::vector<DeferredCall>& batch) {
  std::lock_guard<std::mutex> lock(mutex_);
  // An empty batch just swaps storage with the queue instead of moving each call.
  if (batch.empty()) {
    batch.swap(calls_);
    return;
  }
  for (DeferredCall& call : calls_) batch.push_back(std::move(call));
  calls_.clear();
}

}  // namespace pellamy_run_loop
