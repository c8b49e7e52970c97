#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>

#include <cerrno>
#endif

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "pellamy_run_loop/run_loop.hpp"
#include "test_support.hpp"

namespace pellamy_run_loop {
namespace {

using testing::CallProbe;
using testing::ProbeToken;

using Posting = testing::LoopFixture;

TEST_F(Posting, CallPostedByACallRunsInALaterBatch) {
  std::vector<std::string> log;
  auto sender = loop_->new_sender();
  sender.send([&] {
    log.push_back("a");
    sender.send([&] { log.push_back("c (posted by a)"); });
  });
  sender.send([&] { log.push_back("b"); });

  platform_->handle_wake();  // one batch: what was queued when it started
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b"}));
  platform_->handle_wake();
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "c (posted by a)"}));
}

TEST_F(Posting, ExtraWakesFindTheQueueEmptyAndRunNothingTwice) {
  int runs = 0;
  auto sender = loop_->new_sender();
  sender.send([&] { ++runs; });
  sender.send([&] { ++runs; });  // two wakes, one batch takes both calls
  platform_->handle_wake();
  platform_->handle_wake();
  testing::pump_idle(*platform_);
  EXPECT_EQ(runs, 2);
}

TEST_F(Posting, ACallThatPumpsRunsNewerCallsBeforeTheRestOfItsBatch) {
  // A modal loop inside a call: the nested drain takes what was queued since
  // the outer batch was taken, then the outer batch goes on.
  std::vector<std::string> log;
  auto sender = loop_->new_sender();
  sender.send([&] {
    log.push_back("a: starts a modal loop");
    sender.send([&] { log.push_back("c: queued inside a"); });
    platform_->handle_wake();
    log.push_back("a: modal loop ends");
  });
  sender.send([&] { log.push_back("b"); });
  platform_->handle_wake();
  EXPECT_EQ(log, (std::vector<std::string>{"a: starts a modal loop", "c: queued inside a", "a: modal loop ends", "b"}));
}

#ifndef _WIN32
TEST_F(Posting, TheWakeFdTurnsReadableWhenACallIsQueuedAndIsClearedByTheDispatch) {
  int fd = posix::wake_fd(*platform_);
  ASSERT_GE(fd, 0);
  ASSERT_NE(fd, posix::timer_fd(*platform_));
  auto readable = [fd] {
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, 0) == 1;
  };
  EXPECT_FALSE(readable());
  int runs = 0;
  std::thread([&] { RunLoop::gui_sender()->post([&] { ++runs; }); }).join();
  EXPECT_TRUE(readable());
  posix::on_fd(*platform_, fd);  // what a host's fd callback does
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(readable());
}

// The loop's descriptors go with its last release, before that release
// returns, whichever thread it runs on: a host that unloads the library next
// is left with no descriptor of ours. (The host stops watching them before
// the GUI host lets go of the loop.)
TEST(PosixLoopRelease, TheDescriptorsCloseWithTheLastReleaseOnWhicheverThread) {
  for (bool on_gui_thread : {true, false}) {
    SCOPED_TRACE(on_gui_thread ? "on the GUI thread" : "on another thread");
    auto loop = RunLoop::init();
    ASSERT_TRUE(loop);
    const int fds[] = {posix::wake_fd(*(*loop)->platform()), posix::timer_fd(*(*loop)->platform())};
    (*loop)->platform()->schedule(std::chrono::milliseconds(0), [] {});  // an armed timer goes too
    RunLoop::deinit();
    std::shared_ptr<RunLoop> last = std::move(*loop);
    auto release_and_look = [&] {
      last.reset();
      std::vector<bool> open;
      for (int fd : fds) open.push_back(::fcntl(fd, F_GETFD) != -1 || errno != EBADF);
      return open;
    };
    std::vector<bool> open;
    if (on_gui_thread) {
      open = release_and_look();
    } else {
      std::thread([&] { open = release_and_look(); }).join();
    }
    EXPECT_EQ(open, (std::vector<bool>{false, false}));
  }
}
#else
TEST_F(Posting, TheWindowGetsAWakeMessageWhenACallIsQueuedAndTheDispatchRunsIt) {
  auto window = reinterpret_cast<HWND>(win32::window(*platform_));
  ASSERT_NE(window, nullptr);
  EXPECT_FALSE(testing::wake_pending(*platform_));
  int runs = 0;
  std::thread([&] { RunLoop::gui_sender()->post([&] { ++runs; }); }).join();
  EXPECT_TRUE(testing::wake_pending(*platform_));
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, window, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER));
  DispatchMessageW(&msg);  // what the host's message loop does
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(testing::wake_pending(*platform_));
}
#endif

TEST_F(Posting, AfterDeinitPostIsRefusedButSendQueuesWhileTheLoopExists) {
  auto sender = RunLoop::gui_sender();
  ASSERT_TRUE(sender);
  RunLoop::deinit();

  auto refused = std::make_shared<CallProbe>();
  EXPECT_FALSE(sender->post([token = ProbeToken(refused)]() mutable { token.mark_ran(); }));
  EXPECT_EQ(refused->released_unrun.load(), 1);

  // The loop object still exists (held by this fixture): its queue takes the
  // call, which runs when the back end is dispatched.
  auto sent = std::make_shared<CallProbe>();
  EXPECT_TRUE(sender->send([token = ProbeToken(sent)]() mutable { token.mark_ran(); }));
  testing::pump_idle(*platform_);
  EXPECT_EQ(sent->ran.load(), 1);
  EXPECT_EQ(sent->released_unrun.load(), 0);
}

TEST_F(Posting, QueuedCallsAreReleasedUnrunWhenTheLoopGoesAndLaterSendsFail) {
  auto sender = loop_->new_sender();
  auto probe = std::make_shared<CallProbe>();
  for (int i = 0; i < 3; ++i) sender.send([token = ProbeToken(probe)]() mutable { token.mark_ran(); });
  RunLoop::deinit();
  EXPECT_EQ(probe->released_unrun.load(), 0) << "deinit neither runs nor discards queued calls";
  loop_.reset();
  platform_.reset();
  EXPECT_EQ(probe->released_unrun.load(), 3);
  EXPECT_EQ(probe->ran.load(), 0);

  auto late = std::make_shared<CallProbe>();
  EXPECT_FALSE(sender.send([token = ProbeToken(late)]() mutable { token.mark_ran(); }));
  EXPECT_EQ(late->released_unrun.load(), 1);
}

// A final deinit posted from another thread runs inside the loop's own wake
// handler and releases the last reference to the loop there; the rest of the
// batch must still run on a live platform loop (ASan catches the alternative).
TEST_F(Posting, LoopReleasedInsideItsOwnPostedCallStaysAliveUntilTheBatchEnds) {
  auto sender = *RunLoop::gui_sender();
  std::weak_ptr<PlatformRunLoop> weak_platform = platform_;
  std::vector<std::string> log;
  sender.send([&] {
    log.push_back("deinit");
    RunLoop::deinit();
  });
  sender.send([&] { log.push_back(RunLoop::current() ? "current ok" : "current refused"); });
  PlatformRunLoop* raw = platform_.get();
  loop_.reset();
  platform_.reset();

  pump(*raw, 1000);
  EXPECT_EQ(log, (std::vector<std::string>{"deinit", "current refused"}));
  EXPECT_TRUE(weak_platform.expired());
}

TEST_F(Posting, SpawnOnGuiThreadHandsABodyOverAndRefusesWithoutALoop) {
  bool polled = false;
  ASSERT_TRUE(spawn_on_gui_thread([&polled] {
    return make_task_body([&polled](const Waker&) {
      polled = true;
      return Poll::Ready;
    });
  }));
  ASSERT_TRUE(testing::pump_until(*platform_, [&] { return polled; }));

  RunLoop::deinit();
  auto probe = std::make_shared<CallProbe>();
  auto result = spawn_on_gui_thread([token = ProbeToken(probe)]() mutable {
    token.mark_ran();
    return make_task_body([](const Waker&) { return Poll::Ready; });
  });
  EXPECT_EQ(result, RunLoopError::NotInitialized);
  EXPECT_EQ(probe->released_unrun.load(), 1);
}

}  // namespace
}  // namespace pellamy_run_loop
