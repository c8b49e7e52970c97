/*
 * A TimerHandle holds one scheduled call's id on a RunLoop's platform loop and unschedules it on
 * release, on move-assignment and on destruction.
 */
#include "pellamy_run_loop/timer_handle.hpp"

#include "pellamy_run_loop/run_loop.hpp"

namespace pellamy_run_loop {

TimerHandle& TimerHandle::operator=(TimerHandle&& other) noexcept {
  if (this != &other) {
    release();
    loop_ = std::move(other.loop_);
    id_ = other.id_;
  }
  return *this;
}

TimerHandle::~TimerHandle() { release(); }

void TimerHandle::release() {
  // Moving loop_ out empties the handle, so a second release, such as the destructor after a
  // move-assignment, does nothing.
  std::shared_ptr<RunLoop> loop = std::move(loop_);
  if (loop && loop->platform()) loop->platform()->unschedule(id_);
}

TimerHandle RunLoop::schedule(Duration delay, DeferredCall call) {
  std::uint64_t id = platform_->schedule(delay, std::move(call));
  return TimerHandle(shared_from_this(), id);
}

}  // namespace pellamy_run_loop
