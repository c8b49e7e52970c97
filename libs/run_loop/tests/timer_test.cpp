/*
 * Checks timer scheduling on the run loop. It covers one-shot calls from schedule(), whose
 * TimerHandle unschedules the call when released, and how the system timer is armed. It also
 * covers the order of calls within one timer pass and the repeating RunLoopTimer. Most tests use
 * the Timers fixture: a ManualClock drives the loop, and tick() runs the due pass directly, so
 * deadlines depend only on clock advances. One test runs on the real steady clock, and a death
 * test checks deadline overflow.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>
#include <vector>

#include "pellamy_run_loop/pump.hpp"
#include "pellamy_run_loop/run_loop.hpp"
#include "pellamy_run_loop/timer.hpp"
#include "test_support.hpp"

namespace pellamy_run_loop {
namespace {

using namespace std::chrono_literals;
using testing::CallProbe;
using testing::ManualClock;
using testing::ProbeToken;

// Timers on a loop whose clock the test moves; the timer pass is run the way
// a host's timer tick runs it.
class Timers : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_ = std::make_shared<ManualClock>();
    // The loop reads time only from clock_, which starts one hour in, so advance() alone decides
    // what is due.
    auto result = RunLoop::init(clock_);
    ASSERT_TRUE(result);
    loop_ = *result;
    platform_ = loop_->platform();
  }
  void TearDown() override {
    // Guarded so that a test which already gave up the registration is not deinit'd twice.
    if (RunLoop::is_gui_thread()) RunLoop::deinit();
  }
  // Runs the due pass at once instead of waiting for the system timer to fire.
  void tick() { platform_->handle_timer(); }  // what a host's timer tick does

  std::shared_ptr<ManualClock> clock_;
  std::shared_ptr<RunLoop> loop_;
  std::shared_ptr<PlatformRunLoop> platform_;
};

TEST_F(Timers, ScheduledCallRunsOnceWhenDueAndReleasingTheHandleUnschedulesIt) {
  int runs = 0;
  TimerHandle handle = loop_->schedule(10ms, [&] { ++runs; });
  // At 9 ms the 10 ms deadline is not reached; after one more ms it is exactly reached and counts
  // as due.
  clock_->advance(9ms);
  tick();
  EXPECT_EQ(runs, 0);
  clock_->advance(1ms);
  tick();
  EXPECT_EQ(runs, 1);
  // A scheduled call is one-shot: the next pass finds nothing for it.
  tick();
  EXPECT_EQ(runs, 1);

  auto probe = std::make_shared<CallProbe>();
  std::optional<TimerHandle> pending = loop_->schedule(10ms, [token = ProbeToken(probe)]() mutable { token.mark_ran(); });
  std::uint64_t id = pending->id();
  // Releasing the only handle before the deadline unschedules it and destroys the callable unrun,
  // which the probe's token records.
  pending.reset();
  EXPECT_FALSE(platform_->is_scheduled(id));
  EXPECT_EQ(probe->released_unrun.load(), 1);
  clock_->advance(1h);
  tick();
  EXPECT_EQ(probe->ran.load(), 0);
}

TEST_F(Timers, SystemTimerIsArmedForTheEarliestDeadlineInWholeMilliseconds) {
  struct Case {
    const char* name;
    Duration delay;
    std::uint32_t armed_ms;
  };
  // 1500 us truncates to 1 ms. 60 days is 5,184,000,000 ms, above the 32-bit maximum, so it clamps
  // to 4,294,967,295. Each handle dies at the end of its iteration, so one timer is scheduled at a
  // time.
  const Case cases[] = {
      {"due now", 0ns, 0},
      {"negative delay counts as zero", -5ms, 0},
      {"rounded down", 1500us, 1},
      {"the poll interval", 33ms, 33},
      {"beyond 32 bits saturates instead of wrapping", std::chrono::hours(24 * 60), 4'294'967'295u},
  };
  for (const Case& c : cases) {
    TimerHandle handle = loop_->schedule(c.delay, [] {});
    EXPECT_EQ(platform_->last_armed_ms(), c.armed_ms) << c.name;
  }
  // Every handle above is released: with nothing scheduled the timer is
  // armed an hour ahead.
  EXPECT_EQ(platform_->timer_count(), 0u);
  // 3,600,000 ms is one hour, the arming used when nothing is scheduled.
  EXPECT_EQ(platform_->last_armed_ms(), 3'600'000u);
}

TEST_F(Timers, CallsDueInOnePassRunInIdOrderAndACallMayScheduleIntoTheSamePass) {
  std::vector<std::string> log;
  std::optional<TimerHandle> from_call;
  TimerHandle later = loop_->schedule(20ms, [&] {
    log.push_back("first scheduled, later deadline");
    from_call = loop_->schedule(0ms, [&] { log.push_back("scheduled with zero delay from a call"); });
  });
  TimerHandle sooner = loop_->schedule(10ms, [&] { log.push_back("second scheduled, earlier deadline"); });
  // Both calls are now due in one pass; they run in scheduling order, not deadline order. The
  // zero-delay call added during the pass also runs in it.
  clock_->advance(20ms);
  tick();
  EXPECT_EQ(log, (std::vector<std::string>{"first scheduled, later deadline", "second scheduled, earlier deadline",
                                           "scheduled with zero delay from a call"}));
}

TEST_F(Timers, ACallMayUnscheduleAnotherDueInTheSamePass) {
  std::vector<std::string> log;
  std::optional<TimerHandle> second;
  TimerHandle first = loop_->schedule(5ms, [&] {
    log.push_back("first");
    // Unschedules second even though it is already due in this pass, so it never runs.
    second.reset();
  });
  second = loop_->schedule(5ms, [&] { log.push_back("second"); });
  clock_->advance(5ms);
  tick();
  EXPECT_EQ(log, (std::vector<std::string>{"first"}));
}

TEST_F(Timers, StartAndStopAreIdempotentAndARestartGetsANewId) {
  int fired = 0;
  // create only builds the timer; start schedules its first firing 33 ms ahead.
  auto timer = RunLoopTimer::create(33ms, [&] { ++fired; });
  timer->start(loop_);
  auto first_id = timer->scheduled_id();
  ASSERT_TRUE(first_id);
  // A second start while running keeps the same id and adds no timer.
  timer->start(loop_);
  EXPECT_EQ(timer->scheduled_id(), first_id);
  EXPECT_EQ(platform_->timer_count(), 1u);

  timer->stop();
  timer->stop();
  EXPECT_FALSE(timer->is_running());
  EXPECT_EQ(platform_->timer_count(), 0u);

  timer->start(loop_);
  ASSERT_TRUE(timer->scheduled_id());
  EXPECT_NE(timer->scheduled_id(), first_id);
  // The restart scheduled under a fresh id, and the old id is no longer known to the platform.
  EXPECT_FALSE(platform_->is_scheduled(*first_id));
  EXPECT_EQ(platform_->timer_count(), 1u);
  clock_->advance(33ms);
  tick();
  EXPECT_EQ(fired, 1);
  timer->stop();
}

// The poll timer: 33 ms interval, a callback that takes 5 ms. Each deadline
// is taken after the callback, so callbacks are 38 ms apart.
TEST_F(Timers, NextFiringIsOneIntervalAfterTheCallbackReturns) {
  std::vector<Instant> started;
  auto timer = RunLoopTimer::create(33ms, [&] {
    started.push_back(clock_->now());
    clock_->advance(5ms);
  });
  timer->start(loop_);
  // Firings start at 33, 71, 109, 147 and 185 ms. Each 5 ms callback plus the 33 ms interval gives
  // the 38 ms spacing, so 200 one-ms steps yield at least four.
  for (int step = 0; step < 200; ++step) {
    clock_->advance(1ms);
    tick();
  }
  timer->stop();
  ASSERT_GE(started.size(), 4u);
  for (std::size_t i = 1; i < started.size(); ++i) {
    EXPECT_EQ(started[i] - started[i - 1], Duration(38ms)) << "firing " << i;
  }
}

TEST_F(Timers, StopInsideTheCallbackLeavesOneIdleFiringThenNothing) {
  int fired = 0;
  std::shared_ptr<RunLoopTimer> timer;
  timer = RunLoopTimer::create(10ms, [&] {
    ++fired;
    // Stopping from inside the callback does not remove the firing this pass already scheduled.
    timer->stop();
  });
  timer->start(loop_);
  clock_->advance(10ms);
  tick();
  EXPECT_EQ(fired, 1);
  EXPECT_FALSE(timer->is_running());
  EXPECT_EQ(platform_->timer_count(), 1u) << "the firing in progress scheduled one more";

  clock_->advance(10ms);
  tick();
  EXPECT_EQ(fired, 1) << "that firing found the timer stopped";
  // That idle firing scheduled nothing more, so the system timer falls back to the one-hour
  // arming.
  EXPECT_EQ(platform_->timer_count(), 0u);
  EXPECT_EQ(platform_->last_armed_ms(), 3'600'000u);
}

TEST_F(Timers, ReleasingTheTimerStopsIt) {
  int fired = 0;
  auto timer = RunLoopTimer::create(10ms, [&] { ++fired; });
  timer->start(loop_);
  // Dropping the last reference to the timer unschedules it, so nothing fires even an hour's worth
  // later.
  timer.reset();
  EXPECT_EQ(platform_->timer_count(), 0u);
  clock_->advance(1s);
  tick();
  EXPECT_EQ(fired, 0);
}

TEST_F(Timers, ACallbackMayReleaseItsOwnTimer) {
  int fired = 0;
  std::shared_ptr<RunLoopTimer> timer;
  timer = RunLoopTimer::create(10ms, [&] {
    ++fired;
    // The callback drops the only reference to its own timer while running; the pass must finish
    // and leave nothing scheduled.
    timer.reset();
  });
  timer->start(loop_);
  clock_->advance(10ms);
  tick();
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(platform_->timer_count(), 0u);
}

// The real back end: the timerfd becomes readable when the deadline passes.
TEST(TimersOnTheSteadyClock, DueTimerRunsThroughTheTimerFd) {
  auto loop = RunLoop::init();
  ASSERT_TRUE(loop);
  auto platform = (*loop)->platform();
  Instant scheduled_at = std::chrono::steady_clock::now();
  Instant ran_at{};
  TimerHandle handle = (*loop)->schedule(20ms, [&] { ran_at = std::chrono::steady_clock::now(); });
  // Waits on the platform's timerfd, up to pump_until's default of 10 s.
  ASSERT_TRUE(testing::pump_until(*platform, [&] { return ran_at != Instant{}; }));
  EXPECT_GE(ran_at - scheduled_at, Duration(20ms));
  RunLoop::deinit();
}

using TimersDeathTest = Timers;

TEST_F(TimersDeathTest, ADeadlineBeyondTheClockIsFatalAndSaysSo) {
  // Adding Duration::max to the current instant overflows, and schedule aborts with this message
  // instead of wrapping.
  EXPECT_DEATH(loop_->schedule(Duration::max(), [] {}),
               "pellamy_run_loop::run_loop: fatal: overflow when adding duration to instant");
}

}  // namespace
}  // namespace pellamy_run_loop
