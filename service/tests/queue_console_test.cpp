#include <gtest/gtest.h>

#include "ostrel_service/console.hpp"
#include "ostrel_service/line_queue.hpp"
#include "ostrel_service/state.hpp"

using namespace ostrel_service;

namespace {

TEST(LineQueue, ClosesWhenLastSenderGoes) {
  auto queue = make_line_queue(nullptr);
  {
    LineSender copy = queue.sender;
    EXPECT_TRUE(copy.send("one"));
  }
  queue.sender = LineSender();
  EXPECT_EQ(queue.receiver->next(), "one");
  EXPECT_EQ(queue.receiver->next(), std::nullopt);
}

TEST(LineQueue, OverflowShutsDownOnceAndRefusesLater) {
  int shutdowns = 0;
  auto queue = make_line_queue([&] { ++shutdowns; }, 10);
  EXPECT_TRUE(queue.sender.send(std::string(20, 'x')));  // alone, a big line still goes
  EXPECT_FALSE(queue.sender.send("y"));
  EXPECT_FALSE(queue.sender.send("z"));
  EXPECT_EQ(shutdowns, 1);
  EXPECT_EQ(queue.receiver->next(), std::nullopt);
}

// A line offered on another connection's behalf is refused when it would not
// fit, and the queue stays open for what does; a full bound's worth, or a big
// line alone, still goes.
TEST(LineQueue, OfferRefusesWhatWouldNotFitAndKeepsTheConnection) {
  using Offer = LineSender::Offer;
  int shutdowns = 0;
  auto queue = make_line_queue([&] { ++shutdowns; }, 10);
  EXPECT_EQ(queue.sender.offer(std::string(20, 'x')), Offer::Queued);  // alone, a big line still goes
  EXPECT_EQ(queue.sender.offer("y"), Offer::WouldNotFit);
  EXPECT_EQ(queue.receiver->next(), std::string(20, 'x'));
  EXPECT_EQ(queue.sender.offer("four"), Offer::Queued);  // 5 bytes with its line end
  EXPECT_EQ(queue.sender.offer("five"), Offer::Queued);  // 10: exactly the bound
  EXPECT_EQ(queue.sender.offer(""), Offer::WouldNotFit);  // 11
  EXPECT_EQ(shutdowns, 0);
  EXPECT_EQ(queue.receiver->next(), "four");
  EXPECT_EQ(queue.receiver->next(), "five");
  queue.receiver->close();
  EXPECT_EQ(queue.sender.offer("late"), Offer::WriterEnded);
}

TEST(LineQueue, SendFailsAfterWriterEnds) {
  auto queue = make_line_queue(nullptr);
  queue.receiver->close();
  EXPECT_FALSE(queue.sender.send("late"));
}

TEST(Console, NamesCannotForgeLines) {
  struct Case {
    std::string name;
    std::string shown;
  };
  const Case cases[] = {
      {"quillon-tarrow-12-0-1700000000", "quillon-tarrow-12-0-1700000000"},
      {"a\nregistered b", "a\\nregistered b"},
      {std::string("t\tr\r\0", 5), "t\\tr\\r\\0"},
      {"x\x1b[2J\x7f", "x\\u{1b}[2J\\u{7f}"},
      {"ok\xe2\x80\xa8" "next", "ok\\u{2028}next"},
      {"caf\xc3\xa9 \\ \"q\"", "caf\xc3\xa9 \\ \"q\""},
  };
  for (const auto& c : cases) EXPECT_EQ(console_name(c.name), c.shown);
}

TEST(Console, DebugFormOfTrackName) {
  EXPECT_EQ(debug_optional(std::nullopt), "None");
  EXPECT_EQ(debug_optional("Gtr 1"), "Some(\"Gtr 1\")");
  EXPECT_EQ(debug_optional("a\"b\\c\n\xc2\xa0"), "Some(\"a\\\"b\\\\c\\n\\u{a0}\")");
}

TEST(Sweeper, EvictsStrictlyAfterTenSeconds) {
  ServiceState state;
  const auto now = Clock::now();
  auto rec = [](Clock::time_point seen) { return InstanceRecord{make_registration("p", {"p", {}, {}, {}}, {}), std::nullopt, seen}; };
  state.instances["exactly10"] = rec(now - std::chrono::seconds(10));
  state.instances["over10"] = rec(now - std::chrono::milliseconds(10001));
  state.instances["future"] = rec(now + std::chrono::seconds(5));
  state.instances["a-old"] = rec(now - std::chrono::seconds(60));
  auto queue = make_line_queue(nullptr);
  state.connections.emplace("over10", ConnectionEntry{queue.sender});
  EXPECT_EQ(sweep_stale(state, now), (std::vector<std::string>{"a-old", "over10"}));
  EXPECT_EQ(state.instances.size(), 2u);
  EXPECT_TRUE(state.connections.empty());
}

// An eviction drops the connections entry only when the connection that
// stored the evicted record stored it too: the same name registered again on
// another connection keeps its way in, while the evicted connection's own
// entry goes.
TEST(Sweeper, EvictionRemovesOnlyTheEvictedConnectionsEntry) {
  ServiceState state;
  const auto now = Clock::now();
  auto first = std::make_shared<ConnectionMark>();
  auto second = std::make_shared<ConnectionMark>();
  auto first_queue = make_line_queue(nullptr);
  auto second_queue = make_line_queue(nullptr);
  auto stale = [&](std::shared_ptr<ConnectionMark> owner) {
    return InstanceRecord{make_registration("p", {"p", {}, {}, {}}, {}), std::nullopt, now - std::chrono::seconds(11), std::move(owner)};
  };
  state.instances["taken-over"] = stale(first);
  state.connections.emplace("taken-over", ConnectionEntry{second_queue.sender, second});
  state.instances["own"] = stale(first);
  state.connections.emplace("own", ConnectionEntry{first_queue.sender, first});
  EXPECT_EQ(sweep_stale(state, now), (std::vector<std::string>{"own", "taken-over"}));
  EXPECT_TRUE(state.instances.empty());
  ASSERT_EQ(state.connections.size(), 1u);
  EXPECT_EQ(state.connections.at("taken-over").owner, second);
}

// A connection whose reader waits for an invoke's answer reads nothing, so
// the names registered on it look silent. The wait does not count: their
// staleness clock stands still during it and runs on from where it stood.
// Other connections' names go as usual.
TEST(Sweeper, AReadersWaitPausesTheStalenessOfItsNames) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  ServiceState state;
  const auto start = Clock::now();
  auto waiting = std::make_shared<ConnectionMark>();
  auto rec = [&](std::shared_ptr<ConnectionMark> owner) {
    return InstanceRecord{make_registration("p", {"p", {}, {}, {}}, {}), std::nullopt, start - seconds(9), std::move(owner)};
  };
  state.instances["mine"] = rec(waiting);
  state.instances["mine-published"] = rec(waiting);
  state.instances["other"] = rec(std::make_shared<ConnectionMark>());
  state.instances["unmarked"] = rec(nullptr);

  begin_reader_wait(state, waiting, start);
  EXPECT_EQ(sweep_stale(state, start + seconds(20)), (std::vector<std::string>{"other", "unmarked"}));
  EXPECT_EQ(sweep_stale(state, start + seconds(40)), std::vector<std::string>{});
  // A publish for one of them read on another connection during the wait.
  state.instances.at("mine-published").last_seen = start + seconds(5);
  end_reader_wait(state, waiting, start + seconds(40));

  // 9 s of silence before the wait count on after it: 1 s more is the limit.
  EXPECT_EQ(state.instances.at("mine").last_seen, start + seconds(31));
  EXPECT_EQ(state.instances.at("mine-published").last_seen, start + seconds(40));
  EXPECT_EQ(sweep_stale(state, start + seconds(41)), std::vector<std::string>{});
  EXPECT_EQ(sweep_stale(state, start + seconds(41) + milliseconds(1)), std::vector<std::string>{"mine"});
  EXPECT_EQ(sweep_stale(state, start + seconds(50) + milliseconds(1)), std::vector<std::string>{"mine-published"});
}

}  // namespace
