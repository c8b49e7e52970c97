#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pellamy_run_loop/pump.hpp"
#include "pellamy_run_loop/run_loop.hpp"
#include "test_support.hpp"

namespace pellamy_run_loop {
namespace {

using testing::CallProbe;
using testing::ProbeToken;

using Tasks = testing::LoopFixture;

TEST_F(Tasks, SpawnNeverPollsAndFirstPollsRunInSpawnOrder) {
  std::vector<std::string> polls;
  loop_->spawn([&](const Waker&) {
    polls.push_back("A");
    return Poll::Ready;
  });
  loop_->spawn([&](const Waker&) {
    polls.push_back("B");
    return Poll::Ready;
  });
  EXPECT_TRUE(polls.empty());
  testing::pump_idle(*platform_);
  EXPECT_EQ(polls, (std::vector<std::string>{"A", "B"}));
}

// Each wake posts its own run. A run that finds the task finished does
// nothing; one that finds it pending polls it again.
TEST_F(Tasks, TaskWokenTwiceGetsTwoRuns) {
  struct Case {
    const char* name;
    int ready_on_poll;  // 0: never
    int expected_polls;
    std::optional<TaskOutcome> expected_outcome;
  };
  const Case cases[] = {
      {"ready on the second poll", 2, 2, TaskOutcome::Completed},
      {"always pending", 0, 3, std::nullopt},
  };
  for (const Case& c : cases) {
    int polls = 0;
    std::optional<Waker> kept;
    auto task = loop_->spawn([&, c](const Waker& waker) {
      ++polls;
      kept = waker;
      return polls == c.ready_on_poll ? Poll::Ready : Poll::Pending;
    });
    testing::pump_idle(*platform_);
    ASSERT_EQ(polls, 1) << c.name;
    // Woken twice from another thread before the GUI thread gets to run.
    std::thread([&] {
      kept->wake();
      kept->wake();
    }).join();
    testing::pump_idle(*platform_);
    EXPECT_EQ(polls, c.expected_polls) << c.name;
    EXPECT_EQ(task->outcome(), c.expected_outcome) << c.name;
    kept.reset();
  }
}

TEST_F(Tasks, CompletedTaskReleasesItsBodyAndTheTaskGoesWithItsLastReference) {
  auto probe = std::make_shared<CallProbe>();
  std::weak_ptr<RunLoopTask> weak = loop_->spawn([token = ProbeToken(probe)](const Waker&) { return Poll::Ready; });
  EXPECT_FALSE(weak.expired()) << "its queued run holds it";
  testing::pump_idle(*platform_);
  EXPECT_EQ(probe->released_unrun.load(), 1);
  EXPECT_TRUE(weak.expired());
}

TEST_F(Tasks, ShutdownAbortsPendingTasksAndReleasesTheirBodies) {
  auto probe = std::make_shared<CallProbe>();
  int polls = 0;
  std::optional<Waker> kept;
  auto first = loop_->spawn([&, token = ProbeToken(probe)](const Waker& waker) mutable {
    ++polls;
    kept = waker;
    return Poll::Pending;
  });
  auto second = loop_->spawn([&, token = ProbeToken(probe)](const Waker&) mutable {
    ++polls;
    return Poll::Pending;
  });
  testing::pump_idle(*platform_);
  ASSERT_EQ(polls, 2);

  RunLoop::deinit();
  EXPECT_EQ(probe->released_unrun.load(), 2) << "both bodies released at shutdown";
  EXPECT_TRUE(first->is_aborted());
  EXPECT_TRUE(second->is_aborted());
  EXPECT_EQ(loop_->live_task_count(), 0u) << "the list is emptied before the loop is let go";

  // A wake after shutdown posts nothing; the task is never polled again.
  kept->wake();
  testing::pump_idle(*platform_);
  EXPECT_EQ(polls, 2);
}

// A body's destructor may use the run loop, including the task-list lock
// (here through live_task_count) and the registry. Bodies aborted at shutdown
// are released with no lock of ours held, so this finishes.
TEST_F(Tasks, BodiesReleasedAtShutdownMayTakeRunLoopLocks) {
  struct Body final : TaskBody {
    std::shared_ptr<RunLoop> loop;
    std::size_t* seen_live;
    bool* seen_gui;
    ~Body() override {
      *seen_live = loop->live_task_count();
      *seen_gui = RunLoop::is_gui_thread() || RunLoop::gui_sender().has_value();
    }
    // Keeps its waker, as a body waiting for something does; that is also
    // what keeps the pending task (and so this body) alive until shutdown.
    Poll poll(const Waker& waker) override {
      kept.emplace(waker);
      return Poll::Pending;
    }
    std::optional<Waker> kept;
  };
  std::size_t seen_live = 99;
  bool seen_gui = true;
  auto body = std::make_unique<Body>();
  body->loop = loop_;
  body->seen_live = &seen_live;
  body->seen_gui = &seen_gui;
  loop_->spawn(std::move(body));
  testing::pump_idle(*platform_);

  testing::Watchdog watchdog("deinit releasing a body that takes the task-list lock", std::chrono::seconds(20));
  RunLoop::deinit();
  EXPECT_EQ(seen_live, 0u);
  EXPECT_FALSE(seen_gui);
}

// A body that shuts the loop down while it is being polled aborts its own
// task: it must not be destroyed under its own feet (ASan checks).
TEST_F(Tasks, BodyThatShutsTheLoopDownDuringItsPollIsReleasedAfterThePoll) {
  auto probe = std::make_shared<CallProbe>();
  bool finished_poll = false;
  auto task = loop_->spawn([&, token = ProbeToken(probe)](const Waker&) mutable {
    RunLoop::deinit();
    finished_poll = true;  // still inside the body's own state
    return Poll::Pending;
  });
  testing::pump_idle(*platform_);
  EXPECT_TRUE(finished_poll);
  EXPECT_TRUE(task->is_aborted());
  EXPECT_EQ(task->outcome(), TaskOutcome::Cancelled);
  EXPECT_EQ(probe->released_unrun.load(), 1);
}

TEST_F(Tasks, PruningKeepsTheTaskListBounded) {
  for (int i = 0; i < 100; ++i) loop_->spawn([](const Waker&) { return Poll::Ready; });
  testing::pump_idle(*platform_);  // all 100 finish and are released
  std::optional<Waker> kept;
  loop_->spawn([&](const Waker& waker) {
    kept = waker;
    return Poll::Pending;
  });
  EXPECT_EQ(loop_->live_task_count(), 1u);
  kept.reset();
  testing::pump_idle(*platform_);
}

using TasksDeathTest = Tasks;

TEST_F(TasksDeathTest, SpawnOnAShutDownLoopIsFatalAndSaysSo) {
  RunLoop::deinit();
  EXPECT_DEATH(loop_->spawn([](const Waker&) { return Poll::Ready; }),
               "pellamy_run_loop::run_loop: fatal: Cannot spawn task on shut down RunLoop");
}

}  // namespace
}  // namespace pellamy_run_loop
