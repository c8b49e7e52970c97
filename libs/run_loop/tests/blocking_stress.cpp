#include <gtest/gtest.h>


#include <future>
#include <string>
#include <thread>

#include "pellamy_run_loop/blocking.hpp"
#include "pellamy_run_loop/run_loop.hpp"
#include "test_support.hpp"

namespace pellamy_run_loop {
namespace {

using testing::CallProbe;
using testing::ProbeToken;

using Blocking = testing::LoopFixture;

TEST_F(Blocking, OnTheGuiThreadTheOperationRunsAtOnceAndNothingIsPosted) {
  bool ran = false;
  Result<int> result = run_on_gui_thread_and_wait([&] {
    ran = true;
    return 7;
  });
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, 7);
  EXPECT_TRUE(ran);
  EXPECT_EQ(pump(*platform_, 0), 0) << "no wake was posted";
}

TEST_F(Blocking, FromAnotherThreadTheCallerWaitsForTheGuiThread) {
  std::thread::id ran_on;
  auto caller = std::async(std::launch::async, [&] {
    return run_on_gui_thread_and_wait([&] {
      ran_on = std::this_thread::get_id();
      return std::string("done");
    });
  });
  ASSERT_TRUE(testing::pump_until(*platform_, [&] {
    return caller.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }));
  Result<std::string> result = caller.get();
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, "done");
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST_F(Blocking, ANestedBlockingCallOnTheGuiThreadRunsDirectly) {
  auto caller = std::async(std::launch::async, [] {
    return run_on_gui_thread_and_wait([] {
      Result<int> inner = run_on_gui_thread_and_wait([] { return 2; });
      return inner ? *inner + 1 : -1;
    });
  });
  ASSERT_TRUE(testing::pump_until(*platform_, [&] {
    return caller.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }));
  Result<int> result = caller.get();
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, 3);
}

TEST_F(Blocking, AfterTheLastDeinitTheFormerGuiThreadGetsNotInitializedAtOnce) {
  RunLoop::deinit();
  auto probe = std::make_shared<CallProbe>();
  Result<void> result = run_on_gui_thread_and_wait([token = ProbeToken(probe)]() mutable { token.mark_ran(); });
  EXPECT_EQ(result, RunLoopError::NotInitialized);
  EXPECT_EQ(probe->ran.load(), 0);
  EXPECT_EQ(probe->released_unrun.load(), 1);
}

TEST_F(Blocking, AWaitingCallerIsWokenByTheLastDeinit) {
  testing::Watchdog watchdog("blocked caller woken by shutdown", std::chrono::seconds(20));
  auto probe = std::make_shared<CallProbe>();
  std::promise<void> posted;
  auto caller = std::async(std::launch::async, [&] {
    // Delivered before the shutdown: the wake is readable once it is queued.
    return run_on_gui_thread_and_wait([token = ProbeToken(probe)]() mutable {
      token.mark_ran();
      return 1;
    });
  });
  // Wait until the call is queued (its wake is pending), without running it.
  ASSERT_TRUE(testing::wake_pending(*platform_, 10000));
  RunLoop::deinit();
  Result<int> result = caller.get();
  EXPECT_EQ(result, RunLoopError::NotInitialized);
  EXPECT_EQ(probe->ran.load(), 0);

  // The queued call is still released once the loop goes, and then never runs.
  loop_.reset();
  platform_.reset();
  EXPECT_EQ(probe->released_unrun.load(), 1);
}

// A lease release posted from another thread whose operation performs the
// final deinit: the deinit answers the call's own guard first.
TEST_F(Blocking, AnOperationThatShutsTheLoopDownAnswersItsOwnCallerNotInitialized) {
  bool ran = false;
  auto caller = std::async(std::launch::async, [&] {
    return run_on_gui_thread_and_wait([&] {
      ran = true;
      RunLoop::deinit();
    });
  });
  std::weak_ptr<PlatformRunLoop> weak_platform = platform_;
  PlatformRunLoop& platform = *platform_;
  loop_.reset();
  platform_.reset();  // the loop's last reference goes inside the call
  // One dispatch: it runs the call, which releases the loop on its way out.
  ASSERT_EQ(pump(platform, 10000), 1);
  EXPECT_TRUE(weak_platform.expired());
  EXPECT_EQ(caller.get(), RunLoopError::NotInitialized);
  EXPECT_TRUE(ran);
  EXPECT_FALSE(RunLoop::is_gui_thread());
}

TEST_F(Blocking, PostNeverRunsDirectlyAndRunsOnlyWhileTheLoopIsCurrent) {
  int runs = 0;
  EXPECT_TRUE(post_to_gui_thread([&] { ++runs; }));
  EXPECT_EQ(runs, 0);
  testing::pump_idle(*platform_);
  EXPECT_EQ(runs, 1);

  // Queued, then the loop shuts down before its turn: released unrun.
  auto probe = std::make_shared<CallProbe>();
  EXPECT_TRUE(post_to_gui_thread([token = ProbeToken(probe)]() mutable { token.mark_ran(); }));
  RunLoop::deinit();
  testing::pump_idle(*platform_);
  EXPECT_EQ(probe->ran.load(), 0);
  EXPECT_EQ(probe->released_unrun.load(), 1);

  auto refused = std::make_shared<CallProbe>();
  EXPECT_EQ(post_to_gui_thread([token = ProbeToken(refused)]() mutable { token.mark_ran(); }),
            RunLoopError::NotInitialized);
  EXPECT_EQ(refused->released_unrun.load(), 1);
}

TEST(BlockingCallGuard, StoresOnlyTheFirstCompletionAndCompletesWhenDropped) {
  auto variable = std::make_shared<BlockingVariable<Result<int>>>();
  {
    BlockingCallGuard<Result<int>> guard(variable);
    EXPECT_TRUE(guard.complete(5));
    EXPECT_FALSE(guard.complete(6));
    guard.notify_shutdown();
  }
  EXPECT_EQ(*variable->wait(), 5);

  { BlockingCallGuard<Result<int>> dropped(variable); }
  EXPECT_EQ(variable->wait(), RunLoopError::NotInitialized);
}

}  // namespace
}  // namespace pellamy_run_loop
