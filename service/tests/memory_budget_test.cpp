#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ostrel_service/line_queue.hpp"
#include "platform/testing/eventually.hpp"
#include "service_proto/framing.hpp"

using namespace ostrel_service;
using platform::testing::eventually;
namespace sp = service_proto;

namespace {

using Offer = LineSender::Offer;

// Lines count with their line feed: a 59-byte line takes 60 bytes of room.
TEST(OutputBudget, LinesForOthersThatDoNotFitAreRefusedAndNobodyIsShutDown) {
  auto budget = std::make_shared<OutputBudget>(100, std::chrono::hours(1));
  int a_shut = 0, b_shut = 0;
  auto a = make_line_queue([&] { ++a_shut; }, MAX_QUEUED_BYTES, budget);
  auto b = make_line_queue([&] { ++b_shut; }, MAX_QUEUED_BYTES, budget);
  EXPECT_TRUE(a.sender.send(std::string(59, 'a')));
  EXPECT_EQ(b.sender.offer(std::string(39, 'b')), Offer::Queued);  // fills the budget exactly
  EXPECT_EQ(budget->used(), 100u);
  EXPECT_EQ(b.sender.offer("c"), Offer::WouldNotFit);
  EXPECT_EQ(a.sender.offer("c"), Offer::WouldNotFit);
  // The line being written keeps its room until it is out.
  const auto line = a.receiver->next();
  EXPECT_EQ(budget->used(), 100u);
  a.receiver->written(*line);
  EXPECT_EQ(budget->used(), 40u);
  EXPECT_EQ(b.sender.offer("c"), Offer::Queued);
  // A line larger than the whole budget never fits: refused to others, and
  // a reply that large ends its own connection only.
  EXPECT_EQ(b.sender.offer(std::string(100, 'x')), Offer::WouldNotFit);
  EXPECT_FALSE(a.sender.send(std::string(100, 'x')));
  EXPECT_EQ(a_shut, 1);
  EXPECT_EQ(b_shut, 0);
  EXPECT_EQ(b.receiver->next(), std::string(39, 'b'));
  EXPECT_EQ(b.receiver->next(), "c");
  EXPECT_LE(budget->peak(), 100u);
  // A writer that ends gives back all it held.
  b.receiver->close();
  EXPECT_EQ(budget->used(), 0u);
}

// A reply waits for room; a connection whose peer has taken nothing of its
// output for the stall time is shut down to make that room, and its writer
// gives the room back as it ends.
TEST(OutputBudget, ReplyWaitsWhileAStalledConnectionIsShutDown) {
  auto budget = std::make_shared<OutputBudget>(100, std::chrono::milliseconds(0));
  std::atomic<bool> stalled_shut{false};
  auto stalled = make_line_queue([&] { stalled_shut = true; }, MAX_QUEUED_BYTES, budget);
  auto reading = make_line_queue(nullptr, MAX_QUEUED_BYTES, budget);
  ASSERT_TRUE(stalled.sender.send(std::string(79, 's')));
  std::thread stalled_writer([&] {
    // As a write fails on a shut-down socket.
    if (eventually([&] { return stalled_shut.load(); })) stalled.receiver->close();
  });
  EXPECT_TRUE(reading.sender.send(std::string(79, 'r')));
  stalled_writer.join();
  EXPECT_TRUE(stalled_shut);
  EXPECT_EQ(reading.receiver->next(), std::string(79, 'r'));
  EXPECT_FALSE(stalled.sender.send("late"));
  EXPECT_LE(budget->peak(), 100u);
}

// Room taken before a reply is built: the line queued in it keeps only what
// it needs, room dropped unused goes back, and only take_room() ends a
// connection for a line that cannot fit.
TEST(OutputBudget, RoomTakenBeforeTheLineIsBuilt) {
  auto budget = std::make_shared<OutputBudget>(100, std::chrono::hours(1));
  int shut = 0;
  auto q = make_line_queue([&] { ++shut; }, 50, budget);
  {
    auto unused = q.sender.try_room(59);
    ASSERT_TRUE(unused);
    EXPECT_EQ(budget->used(), 60u);
  }
  EXPECT_EQ(budget->used(), 0u);
  auto room = q.sender.try_room(59);
  ASSERT_TRUE(room);
  EXPECT_FALSE(q.sender.try_room(40));  // no room left now: refused, nobody shut down
  EXPECT_TRUE(q.sender.send(std::string(9, 'r'), std::move(*room)));
  EXPECT_EQ(budget->used(), 10u);
  EXPECT_EQ(q.receiver->next(), std::string(9, 'r'));
  q.receiver->written(std::string(9, 'r'));
  EXPECT_EQ(budget->used(), 0u);
  EXPECT_EQ(shut, 0);
  // Over the queue's own bound once a line waits: try_room refuses,
  // take_room gives the connection up as send() would.
  ASSERT_TRUE(q.sender.send(std::string(29, 'a')));
  EXPECT_FALSE(q.sender.try_room(29));
  EXPECT_EQ(shut, 0);
  EXPECT_FALSE(q.sender.take_room(29));
  EXPECT_EQ(shut, 1);
}

}  // namespace
