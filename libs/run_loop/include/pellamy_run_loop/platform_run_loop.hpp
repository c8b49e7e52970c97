#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "pellamy_run_loop/backend.hpp"
#include "pellamy_run_loop/clock.hpp"
#include "pellamy_run_loop/deferred_call.hpp"

namespace pellamy_run_loop {

// The queue of deferred calls that any thread may push to. Senders hold weak
// references; the platform loop holds the only lasting strong one, so once
// it is torn down a send fails. A sender that is pushing at that moment
// keeps the queue (and the back end it wakes) alive until it lets go, and its
// call is then released with the queue.
class CallQueue {
 public:
  explicit CallQueue(std::shared_ptr<LoopBackend> backend) : backend_(std::move(backend)) {}

  // Appends under the lock, then wakes the loop. The wake always follows the
  // push, so a queued call is never left without a wake behind it.
  void push(DeferredCall call);

  // Wakes the loop again without queueing anything (see RunLoopSender::wake).
  void wake() { backend_->post_wake(); }

  // Moves every pending call to the end of `batch` (which should be empty; its
  // storage is swapped in so both vectors are reused between batches).
  void take_all(std::vector<DeferredCall>& batch);

 private:
  std::mutex mutex_;
  std::vector<DeferredCall> calls_;
  std::shared_ptr<LoopBackend> backend_;
};

// The portable core of the GUI thread's loop: the call queue with its batch
// drain, and the timer map with its timer pass and the arming of the single
// system timer. The back end delivers "wake" and "timer" events by calling
// handle_wake and handle_timer on the GUI thread. Single-thread object apart
// from the queue.
class PlatformRunLoop : public std::enable_shared_from_this<PlatformRunLoop> {
  struct PassKey {};

 public:
  // Null when the platform's resources could not be had.
  static std::shared_ptr<PlatformRunLoop> create(std::shared_ptr<Clock> clock = steady_clock());
  static std::shared_ptr<PlatformRunLoop> create(std::shared_ptr<LoopBackend> backend,
                                                 std::shared_ptr<Clock> clock);

  PlatformRunLoop(PassKey, std::shared_ptr<LoopBackend> backend, std::shared_ptr<Clock> clock);
  ~PlatformRunLoop();
  PlatformRunLoop(const PlatformRunLoop&) = delete;
  PlatformRunLoop& operator=(const PlatformRunLoop&) = delete;

  const std::shared_ptr<CallQueue>& queue() const { return queue_; }
  LoopBackend& backend() const { return *backend_; }
  Instant now() const { return clock_->now(); }

  // Wake handler: moves the whole queue out in one lock and runs the batch in
  // push order. Calls posted by these calls join the queue and run in a later
  // batch. The platform loop stays alive until the handler returns, even when
  // a call releases the last reference to it.
  void handle_wake();

  // Timer handler: runs every due timer (again and again while calls make
  // more of them due), then re-arms the system timer for the earliest one.
  void handle_timer();

  // Schedules `call` to run after `delay` (negative counts as zero); returns
  // its id. Re-arms the system timer.
  std::uint64_t schedule(Duration delay, DeferredCall call);

  // Removes the id (its call is released unrun) and re-arms, present or not.
  void unschedule(std::uint64_t id);

  // The earliest deadline, or now plus an hour when nothing is scheduled.
  Instant next_deadline() const;

  // Arms the system timer for `deadline` (zero when it has passed), in whole
  // milliseconds, saturated at the 32-bit maximum.
  void arm_timer(Instant deadline);

  // True while a posted call or a timer call of this loop runs, at any depth
  // (a call that pumps messages itself may run more inside it). GUI thread.
  bool running_call() const { return running_calls_ > 0; }

  bool is_scheduled(std::uint64_t id) const { return timers_.count(id) != 0; }
  std::size_t timer_count() const { return timers_.size(); }
  // The last value handed to the back end's arm, if any.
  std::optional<std::uint32_t> last_armed_ms() const { return last_armed_ms_; }

 private:
  struct ScheduledTimer {
    DeferredCall call;
    Instant deadline;
  };

  // Counts one running call for as long as it lives.
  class RunningCall {
   public:
    explicit RunningCall(PlatformRunLoop& loop) : loop_(loop) { ++loop_.running_calls_; }
    ~RunningCall() { --loop_.running_calls_; }
    RunningCall(const RunningCall&) = delete;
    RunningCall& operator=(const RunningCall&) = delete;

   private:
    PlatformRunLoop& loop_;
  };

  // Marks the timer map open for modification; opening it twice is fatal.
  class TimerMapUse {
   public:
    explicit TimerMapUse(PlatformRunLoop& loop);
    ~TimerMapUse();
    TimerMapUse(const TimerMapUse&) = delete;
    TimerMapUse& operator=(const TimerMapUse&) = delete;

   private:
    PlatformRunLoop& loop_;
  };

  std::shared_ptr<LoopBackend> backend_;
  std::shared_ptr<Clock> clock_;
  std::shared_ptr<CallQueue> queue_;
  std::uint64_t next_timer_id_ = 1;
  // Ordered by id, so "map order" is scheduling order.
  std::map<std::uint64_t, ScheduledTimer> timers_;
  bool timers_in_use_ = false;
  unsigned running_calls_ = 0;
  std::vector<DeferredCall> spare_batch_;
  std::optional<std::uint32_t> last_armed_ms_;
};

}  // namespace pellamy_run_loop
