/*
 * Runs a callback repeatedly on a RunLoop. start schedules one firing after the interval; each
 * firing runs the callback and then schedules the next one. stop clears the flag and drops the
 * stored TimerHandle, which unschedules the pending firing. Firings capture only a weak reference,
 * so the schedule never keeps the timer alive. SlotUse stops the process if the handle slot is
 * used re-entrantly.
 */
#include "fatal.hpp"
#include "pellamy_run_loop/timer.hpp"

namespace pellamy_run_loop {

std::shared_ptr<RunLoopTimer> RunLoopTimer::create(Duration interval, std::function<void()> callback) {
  return std::make_shared<RunLoopTimer>(PassKey{}, interval, std::move(callback));
}

RunLoopTimer::~RunLoopTimer() { stop(); }

void RunLoopTimer::start(const std::shared_ptr<RunLoop>& loop) {
  // Starting a timer that is already running does nothing, so the firing is never scheduled twice.
  if (running_) return;
  running_ = true;
  schedule_firing(loop);
}

void RunLoopTimer::stop() {
  // The flag is cleared first because fire checks it, so a firing that still runs will not
  // schedule another.
  running_ = false;
  std::optional<TimerHandle> handle;
  {
    SlotUse use(*this);
    handle.swap(handle_);
  }
  handle.reset();  // unschedules; the firing is released unrun
}

std::optional<std::uint64_t> RunLoopTimer::scheduled_id() const {
  if (!handle_) return std::nullopt;
  return handle_->id();
}

void RunLoopTimer::schedule_firing(const std::shared_ptr<RunLoop>& loop) {
  std::weak_ptr<RunLoopTimer> weak = weak_from_this();
  TimerHandle next = loop->schedule(interval_, [weak, loop] { fire(weak, loop); });
  std::optional<TimerHandle> previous;
  {
    SlotUse use(*this);
    previous.swap(handle_);
    handle_.emplace(std::move(next));
  }
  // Its id has already run or been replaced; releasing it only re-arms.
  previous.reset();
}

void RunLoopTimer::fire(const std::weak_ptr<RunLoopTimer>& weak, const std::shared_ptr<RunLoop>& loop) {
  // Held for the whole firing: the callback may release the owner's reference.
  std::shared_ptr<RunLoopTimer> timer = weak.lock();
  if (!timer || !timer->running_) return;
  timer->callback_();
  timer->schedule_firing(loop);
}

RunLoopTimer::SlotUse::SlotUse(RunLoopTimer& timer) : timer_(timer) {
  if (timer_.handle_in_use_) detail::fatal("timer handle slot used re-entrantly");
  timer_.handle_in_use_ = true;
}

RunLoopTimer::SlotUse::~SlotUse() { timer_.handle_in_use_ = false; }

}  // namespace pellamy_run_loop
