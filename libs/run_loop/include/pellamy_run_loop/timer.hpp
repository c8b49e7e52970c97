#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "pellamy_run_loop/clock.hpp"
#include "pellamy_run_loop/run_loop.hpp"
#include "pellamy_run_loop/timer_handle.hpp"

namespace pellamy_run_loop {

// A repeating timer on the GUI thread. Each firing runs the callback and then
// schedules the next one an interval after the callback returned, so the
// period is the interval plus the callback's own time plus dispatch delay.
// While running it keeps its loop alive (through its scheduled firing).
// Single-thread object: create, start, stop and release on the GUI thread.
class RunLoopTimer : public std::enable_shared_from_this<RunLoopTimer> {
  struct PassKey {};

 public:
  // A stopped timer.
  static std::shared_ptr<RunLoopTimer> create(Duration interval, std::function<void()> callback);

  RunLoopTimer(PassKey, Duration interval, std::function<void()> callback)
      : interval_(interval), callback_(std::move(callback)) {}
  // Stops first.
  ~RunLoopTimer();
  RunLoopTimer(const RunLoopTimer&) = delete;
  RunLoopTimer& operator=(const RunLoopTimer&) = delete;

  // Schedules the first firing one interval from now on `loop`; does nothing
  // when already running.
  void start(const std::shared_ptr<RunLoop>& loop);

  // Clears running and unschedules the pending firing; harmless when stopped.
  // Called from the callback, the firing in progress still schedules one
  // more firing, which then finds the timer stopped and does nothing.
  void stop();

  bool is_running() const { return running_; }
  // The id of the currently held firing, if any.
  std::optional<std::uint64_t> scheduled_id() const;

 private:
  // Opens the handle slot; opening it twice is fatal.
  class SlotUse {
   public:
    explicit SlotUse(RunLoopTimer& timer);
    ~SlotUse();
    SlotUse(const SlotUse&) = delete;
    SlotUse& operator=(const SlotUse&) = delete;

   private:
    RunLoopTimer& timer_;
  };

  void schedule_firing(const std::shared_ptr<RunLoop>& loop);
  static void fire(const std::weak_ptr<RunLoopTimer>& weak, const std::shared_ptr<RunLoop>& loop);

  Duration interval_;
  std::function<void()> callback_;
  std::optional<TimerHandle> handle_;
  bool handle_in_use_ = false;
  bool running_ = false;
};

}  // namespace pellamy_run_loop
