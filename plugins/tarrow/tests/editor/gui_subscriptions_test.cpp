/*
 * Checks the registry that fans broadcast values out to page channels by subscription kind. Each
 * test subscribes channels from the page fixture, then broadcasts, unsubscribes or clears, and
 * compares the scripts the page ran with the expected message and end scripts. Scripts are
 * expected only after pump(), never inside the registry call itself, so every check follows a
 * pump. The tests also cover id numbering, a channel registered twice, a closed page, a broadcast
 * from another thread and a run loop that has been torn down.
 */
#include "tarrow_plugin/editor/gui_subscriptions.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "page_test_fixture.hpp"
#include "veva_log/sink.hpp"

namespace tp = tarrow_plugin;
using tp::SubscriptionKind;

namespace {

class GuiSubscriptionsTest : public tarrow_test::PageFixture {
 protected:
  // A fresh registry for each test. Its channels come from the fixture's page, so what they send
  // shows up in take_scripts().
  tp::GuiSubscriptions subs;
};

// Ids start at 1 and only go up. After 1 and 2, unsubscribing 2 makes the next id 3, and even
// after clear() the next one is 4, not 1.
TEST_F(GuiSubscriptionsTest, IdsCountUpAndAreNeverReused) {
  EXPECT_EQ(subs.subscribe(SubscriptionKind::Parameters, channel(1)), 1u);
  EXPECT_EQ(subs.subscribe(SubscriptionKind::UiState, channel(2)), 2u);
  subs.unsubscribe(2);
  EXPECT_EQ(subs.subscribe(SubscriptionKind::UiState, channel(2)), 3u);
  subs.clear();
  EXPECT_EQ(subs.size(), 0u);
  // An editor reopened after clear() goes on from where the ids were.
  EXPECT_EQ(subs.subscribe(SubscriptionKind::Parameters, channel(1)), 4u);
}

TEST_F(GuiSubscriptionsTest, UnsubscribeEndsTheChannelAndIgnoresUnknownIds) {
  const auto id = subs.subscribe(SubscriptionKind::Parameters, channel(5));
  take_scripts();
  // Id 0, the next id not yet issued and the largest 64-bit value are all unknown. Unsubscribing
  // them sends nothing and leaves the one live entry in place.
  for (std::uint64_t unknown : {std::uint64_t{0}, id + 1, ~std::uint64_t{0}}) subs.unsubscribe(unknown);
  pump();
  EXPECT_TRUE(take_scripts().empty());
  EXPECT_EQ(subs.size(), 1u);

  subs.unsubscribe(id);
  subs.unsubscribe(id);  // a second time: already gone
  pump();
  // Only one end script, at index 0, because the repeated unsubscribe found no entry.
  EXPECT_EQ(take_scripts(), (std::vector<std::string>{end_script(5, 0)}));
  EXPECT_EQ(subs.size(), 0u);
}

TEST_F(GuiSubscriptionsTest, ClearEndsEverySubscription) {
  subs.subscribe(SubscriptionKind::Parameters, channel(1));
  subs.subscribe(SubscriptionKind::UiState, channel(2));
  subs.clear();
  pump();
  auto scripts = take_scripts();
  // Sorted first, since the order in which clear() ends the subscriptions is not part of the
  // check.
  std::sort(scripts.begin(), scripts.end());
  EXPECT_EQ(scripts, (std::vector<std::string>{end_script(1, 0), end_script(2, 0)}));
  // After clear() there is no subscriber of either kind, so these broadcasts send nothing.
  subs.broadcast(SubscriptionKind::Parameters, rir::Json(1));
  subs.broadcast(SubscriptionKind::UiState, rir::Json(2));
  pump();
  EXPECT_TRUE(take_scripts().empty());
}

TEST_F(GuiSubscriptionsTest, BroadcastReachesOnlyItsKindAndNeverInsideTheCall) {
  subs.subscribe(SubscriptionKind::Parameters, channel(1));
  subs.subscribe(SubscriptionKind::UiState, channel(2));
  subs.broadcast(SubscriptionKind::Parameters, rir::Json{{"n", 1}});
  // The test thread is the GUI thread: still nothing until the loop runs.
  EXPECT_TRUE(page().scripts.empty());
  pump();
  // Each delivery: the message, then the end marker of the released copy.
  EXPECT_EQ(take_scripts(), (std::vector<std::string>{message_script(1, R"({"n":1})", 0), end_script(1, 1)}));

  subs.broadcast(SubscriptionKind::UiState, rir::Json("u"));
  pump();
  EXPECT_EQ(take_scripts(), (std::vector<std::string>{message_script(2, R"("u")", 0), end_script(2, 1)}));
}

// Two broadcasts before one pump keep their order. Message indexes run 0 then 1, and each end
// marker reports one more: 1, then 2.
TEST_F(GuiSubscriptionsTest, SuccessiveBroadcastsArriveInOrder) {
  subs.subscribe(SubscriptionKind::Parameters, channel(3));
  subs.broadcast(SubscriptionKind::Parameters, rir::Json("first"));
  subs.broadcast(SubscriptionKind::Parameters, rir::Json("second"));
  pump();
  EXPECT_EQ(take_scripts(), (std::vector<std::string>{
                                message_script(3, R"("first")", 0), end_script(3, 1),
                                message_script(3, R"("second")", 1), end_script(3, 2)}));
}

TEST_F(GuiSubscriptionsTest, AChannelSubscribedTwiceGetsEveryMessageTwice) {
  rir::Channel page_channel = channel(4);
  const auto first = subs.subscribe(SubscriptionKind::Parameters, page_channel);
  // The moved original becomes a second entry, so both entries deliver through one channel and one
  // index counter.
  subs.subscribe(SubscriptionKind::Parameters, std::move(page_channel));
  subs.broadcast(SubscriptionKind::Parameters, rir::Json(7));
  pump();
  // The copies share one counter: the page sees indexes 0 and 1.
  EXPECT_EQ(take_scripts(), (std::vector<std::string>{message_script(4, "7", 0), end_script(4, 1),
                                                      message_script(4, "7", 1), end_script(4, 2)}));
  // Dropping one entry ends it on the page; the other goes on delivering.
  subs.unsubscribe(first);
  subs.broadcast(SubscriptionKind::Parameters, rir::Json(8));
  pump();
  // The dropped entry's end comes first at index 2, then the surviving entry's message 8 at index
  // 2 and its end at 3.
  EXPECT_EQ(take_scripts(),
            (std::vector<std::string>{end_script(4, 2), message_script(4, "8", 2), end_script(4, 3)}));
}

TEST_F(GuiSubscriptionsTest, BroadcastToAClosedPageIsQuiet) {
  subs.subscribe(SubscriptionKind::Parameters, channel(9));
  subs.subscribe(SubscriptionKind::UiState, channel(10));
  pump();
  owner_.reset();  // the page closed; its subscriptions are still registered
  // Captures log records, so the test can require that sending to and clearing channels of a gone
  // page logs nothing at all.
  veva_log::ScopedLogCapture capture;
  subs.broadcast(SubscriptionKind::Parameters, rir::Json(1));
  subs.broadcast(SubscriptionKind::UiState, rir::Json(2));
  pump();
  subs.clear();
  pump();
  EXPECT_TRUE(capture.records().empty());
}

TEST_F(GuiSubscriptionsTest, BroadcastFromAnotherThreadIsDeliveredOnTheGuiThread) {
  subs.subscribe(SubscriptionKind::Parameters, channel(6));
  // Broadcast from a second thread. After join the page has still run nothing until the test
  // thread pumps.
  std::thread host([&] { subs.broadcast(SubscriptionKind::Parameters, rir::Json("from host")); });
  host.join();
  EXPECT_TRUE(page().scripts.empty());
  pump();
  EXPECT_EQ(take_scripts(),
            (std::vector<std::string>{message_script(6, R"("from host")", 0), end_script(6, 1)}));
}

TEST_F(GuiSubscriptionsTest, WithoutARunLoopNothingIsSentAndNothingBreaks) {
  subs.subscribe(SubscriptionKind::Parameters, channel(8));
  take_scripts();
  // The editor closed and its loop went: the page view is gone too.
  pump();
  // The page, the loop and the run-loop state are dropped in that order before broadcasting and
  // clearing. The test requires only that both calls return and the registry ends up empty.
  owner_.reset();
  loop_.reset();
  pellamy_run_loop::RunLoop::deinit();
  subs.broadcast(SubscriptionKind::Parameters, rir::Json(1));
  subs.clear();
  EXPECT_EQ(subs.size(), 0u);
  // Give TearDown a loop to take down again.
  auto loop = pellamy_run_loop::RunLoop::init();
  ASSERT_TRUE(loop.has_value());
  loop_ = *loop;
}

}  // namespace
