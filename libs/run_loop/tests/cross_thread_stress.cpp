#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "pellamy_run_loop/blocking.hpp"
#include "pellamy_run_loop/pump.hpp"
#include "pellamy_run_loop/run_loop.hpp"
#include "test_support.hpp"

namespace pellamy_run_loop {
namespace {

using testing::CallProbe;
using testing::ProbeToken;

// Posters post while the GUI thread pumps and then shuts the loop down under
// them. Every call must end exactly once: run, or released unrun (refused at
// post, or discarded with the queue) - never both, never neither.
//
// The posters post a set number of calls, in rounds that the GUI thread
// opens one at a time: after each of its steps (each pump, the shutdown, the
// pumps after it, the release of the loop) it opens the next round and goes
// on once some posts have been made since (from one to a round's worth, by
// iteration), so each step races posting under way, at its first posts (a
// wake to post) or further in (posts that find wakes already on their way).
// The work is the same on any machine: posters left to post as fast as they
// can would hand a slow or shared machine far more of it, since every drain
// runs what was posted while the one before it ran.
TEST(ShutdownRace, EveryPostedCallEitherRunsOrIsReleased) {
  testing::Watchdog watchdog("post racing shutdown", std::chrono::seconds(240));
  constexpr int kIterations = 200;
  constexpr int kPosters = 3;
  constexpr int kRounds = 16;  // more than the GUI thread's steps
  constexpr int kPostsPerRound = 50;
  constexpr int kPosts = kPosters * kRounds * kPostsPerRound;
  for (int iteration = 0; iteration < kIterations; ++iteration) {
    const int posts_per_step = 1 + iteration % kPostsPerRound;
    auto loop = RunLoop::init();
    ASSERT_TRUE(loop);
    std::shared_ptr<PlatformRunLoop> platform = (*loop)->platform();
    RunLoopSender sender = *RunLoop::gui_sender();

    auto probe = std::make_shared<CallProbe>();
    std::atomic<int> attempts{0};
    std::atomic<int> accepted_after_shutdown{0};
    std::atomic<bool> loop_shut{false};
    std::mutex rounds_mutex;
    std::condition_variable rounds_changed;
    int rounds_open = 0;
    auto open_rounds = [&](int rounds) {
      {
        std::lock_guard lock(rounds_mutex);
        rounds_open = rounds;
      }
      rounds_changed.notify_all();
    };
    auto open_next_round = [&] {
      const int made = attempts.load();
      open_rounds(rounds_open + 1);  // rounds_open is written on this thread only
      // Spinning, not yielding: a poster given this thread's processor would
      // finish its round first, and the step would race no post at all.
      while (attempts.load() < made + posts_per_step) {
      }
    };
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p) {
      posters.emplace_back([&] {
        for (int round = 0; round < kRounds; ++round) {
          {
            std::unique_lock lock(rounds_mutex);
            rounds_changed.wait(lock, [&] { return rounds_open > round; });
          }
          for (int i = 0; i < kPostsPerRound; ++i) {
            attempts.fetch_add(1);
            bool was_shut = loop_shut.load();
            bool accepted = sender.post([token = ProbeToken(probe)]() mutable { token.mark_ran(); });
            if (was_shut && accepted) accepted_after_shutdown.fetch_add(1);
          }
        }
      });
    }
    open_next_round();
    for (int i = 0; i < 3 + iteration % 5; ++i) {
      pump(*platform, 1);
      open_next_round();
    }
    RunLoop::deinit();
    loop_shut.store(true);
    open_next_round();
    for (int i = 0; i < 2; ++i) {
      pump(*platform, 0);  // calls queued after shutdown may still run
      open_next_round();
    }
    loop->reset();
    open_next_round();
    platform.reset();
    open_rounds(kRounds);
    for (auto& poster : posters) poster.join();

    ASSERT_EQ(attempts.load(), kPosts) << "iteration " << iteration;
    ASSERT_EQ(probe->ran.load() + probe->released_unrun.load(), kPosts) << "iteration " << iteration;
    ASSERT_EQ(accepted_after_shutdown.load(), 0) << "iteration " << iteration;
  }
}

TEST(CrossThread, CallsFromSeveralThreadsKeepEachThreadsOrder) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 500;
  auto loop = RunLoop::init();
  ASSERT_TRUE(loop);
  std::shared_ptr<PlatformRunLoop> platform_ = (*loop)->platform();
  std::vector<std::pair<int, int>> order;  // touched on the GUI thread only
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      auto sender = RunLoop::gui_sender();
      for (int i = 0; i < kPerThread; ++i) {
        ASSERT_TRUE(sender->post([&order, t, i] { order.emplace_back(t, i); }));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  ASSERT_TRUE(testing::pump_until(*platform_, [&] { return order.size() == kThreads * kPerThread; }));

  std::vector<int> next(kThreads, 0);
  for (auto [t, i] : order) {
    ASSERT_EQ(i, next[t]) << "thread " << t;
    ++next[t];
  }
  RunLoop::deinit();
}


// A blocking call posted while the loop shuts down: the caller gets either
// the operation's result (and the operation ran) or NotInitialized (and it
// did not), and always returns.
TEST(ShutdownRace, BlockingCallRacingShutdownAlwaysReturnsOneAnswer) {
  testing::Watchdog watchdog("blocking call racing shutdown", std::chrono::seconds(240));
  constexpr int kIterations = 300;
  int answered = 0;
  for (int iteration = 0; iteration < kIterations; ++iteration) {
    auto loop = RunLoop::init();
    ASSERT_TRUE(loop);
    std::shared_ptr<PlatformRunLoop> platform = (*loop)->platform();
    std::atomic<int> ran{0};
    Result<int> result = RunLoopError::AlreadyRegistered;
    std::thread caller([&] {
      result = run_on_gui_thread_and_wait([&] {
        ran.fetch_add(1);
        return 42;
      });
    });
    for (int i = 0; i < iteration % 4; ++i) pump(*platform, 1);
    RunLoop::deinit();
    pump(*platform, 0);
    loop->reset();
    platform.reset();
    caller.join();
    if (result.has_value()) {
      ++answered;
      ASSERT_EQ(*result, 42);
      ASSERT_EQ(ran.load(), 1) << "iteration " << iteration;
    } else {
      ASSERT_EQ(result.error(), RunLoopError::NotInitialized) << "iteration " << iteration;
      ASSERT_EQ(ran.load(), 0) << "iteration " << iteration;
    }
  }
  RecordProperty("answered_with_value", answered);
}

}  // namespace
}  // namespace pellamy_run_loop
