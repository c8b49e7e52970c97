/*
 * Exercises the process-wide run loop registry. The first RunLoop::init claims the calling thread
 * as the GUI thread, and further inits on that thread return the same loop and are counted. Only
 * the deinit that balances the last init shuts the loop down and clears the registration. Calls
 * from any other thread are refused with WrongThread and leave the count untouched, while
 * gui_sender still answers there. Each test ends with the registry empty, so the next one can
 * claim a thread afresh.
 */
#include <gtest/gtest.h>

#include <thread>

#include "pellamy_run_loop/run_loop.hpp"
#include "test_support.hpp"

namespace pellamy_run_loop {
namespace {

// Runs f on a new thread and joins before returning, so capturing result by reference is sound;
// f's return type must be default-constructible and assignable.
template <class F>
auto on_other_thread(F f) {
  decltype(f()) result{};
  std::thread([&] { result = f(); }).join();
  return result;
}

TEST(RunLoopRegistry, InitTwiceOnGuiThreadCountsAndOnlyLastDeinitShutsDown) {
  auto first = RunLoop::init();
  ASSERT_TRUE(first);
  auto second = RunLoop::init();
  ASSERT_TRUE(second);
  EXPECT_EQ(first->get(), second->get());

  // This deinit only takes the count from two to one, so the loop stays up and current() still
  // returns it.
  RunLoop::deinit();
  EXPECT_FALSE((*first)->is_shut_down());
  auto still = RunLoop::current();
  ASSERT_TRUE(still);
  EXPECT_EQ(still->get(), first->get());

  RunLoop::deinit();
  EXPECT_TRUE((*first)->is_shut_down());
  EXPECT_EQ(RunLoop::current(), RunLoopError::NotInitialized);
  EXPECT_FALSE(RunLoop::is_gui_thread());
  EXPECT_FALSE(RunLoop::gui_sender().has_value());
}

TEST(RunLoopRegistry, OtherThreadsGetWrongThreadAndChangeNothing) {
  auto loop = RunLoop::init();
  ASSERT_TRUE(loop);

  struct Seen {
    bool init_wrong_thread = false;
    bool current_wrong_thread = false;
    bool is_gui = true;
    bool has_sender = false;
  };
  Seen seen = on_other_thread([] {
    Seen s;
    s.init_wrong_thread = RunLoop::init() == RunLoopError::WrongThread;
    s.current_wrong_thread = RunLoop::current() == RunLoopError::WrongThread;
    s.is_gui = RunLoop::is_gui_thread();
    s.has_sender = RunLoop::gui_sender().has_value();
    return s;
  });
  EXPECT_TRUE(seen.init_wrong_thread);
  EXPECT_TRUE(seen.current_wrong_thread);
  EXPECT_FALSE(seen.is_gui);
  // Of the four queries, gui_sender is the one that gives other threads a value while the loop
  // runs.
  EXPECT_TRUE(seen.has_sender);

  // The refused init did not count: one deinit shuts the loop down.
  RunLoop::deinit();
  EXPECT_TRUE((*loop)->is_shut_down());
  EXPECT_EQ(RunLoop::current(), RunLoopError::NotInitialized);
}

TEST(RunLoopRegistry, NothingRegisteredBeforeInit) {
  EXPECT_EQ(RunLoop::current(), RunLoopError::NotInitialized);
  EXPECT_FALSE(RunLoop::is_gui_thread());
  EXPECT_FALSE(RunLoop::gui_sender().has_value());
}

TEST(RunLoopRegistry, AfterFullShutdownAnotherThreadBecomesTheGuiThread) {
  auto first = RunLoop::init();
  ASSERT_TRUE(first);
  RunLoop::deinit();

  bool became_gui = on_other_thread([] {
    auto loop = RunLoop::init();
    // ok holds only if init, is_gui_thread and current all succeed on the new thread.
    bool ok = loop && RunLoop::is_gui_thread() && RunLoop::current();
    RunLoop::deinit();
    return ok;
  });
  EXPECT_TRUE(became_gui);
  // Once the other thread claimed and released the registry, the test thread is not the GUI thread
  // either.
  EXPECT_FALSE(RunLoop::is_gui_thread());
}

TEST(RunLoopRegistry, ANewLoopAfterShutdownIsADifferentObject) {
  auto first = RunLoop::init();
  ASSERT_TRUE(first);
  RunLoop::deinit();
  auto second = RunLoop::init();
  ASSERT_TRUE(second);
  EXPECT_NE(first->get(), second->get());
  EXPECT_TRUE((*first)->is_shut_down());
  EXPECT_FALSE((*second)->is_shut_down());
  RunLoop::deinit();
}

TEST(RunLoopRegistry, AnUnbalancedDeinitIsIgnoredAndLaterInitsStillWork) {
  // A deinit with nothing registered comes first: it must neither drive the count below zero nor
  // block the following init.
  RunLoop::deinit();
  auto loop = RunLoop::init();
  ASSERT_TRUE(loop);
  EXPECT_TRUE(RunLoop::is_gui_thread());
  RunLoop::deinit();
  RunLoop::deinit();  // one too many again
  EXPECT_TRUE((*loop)->is_shut_down());
  bool other_thread_inits = on_other_thread([] {
    bool ok = RunLoop::init().has_value();
    if (ok) RunLoop::deinit();
    return ok;
  });
  EXPECT_TRUE(other_thread_inits);
}

TEST(RunLoopRegistry, SenderMadeOnGuiThreadKnowsItsThread) {
  auto loop = RunLoop::init();
  ASSERT_TRUE(loop);
  auto sender = RunLoop::gui_sender();
  ASSERT_TRUE(sender);
  EXPECT_TRUE(sender->is_same_thread());
  // sender is captured by reference; on_other_thread joins before returning, so it is still alive.
  bool same_elsewhere = on_other_thread([&] { return sender->is_same_thread(); });
  EXPECT_FALSE(same_elsewhere);
  RunLoop::deinit();
}

}  // namespace
}  // namespace pellamy_run_loop
