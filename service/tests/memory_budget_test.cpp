#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ostrel_service/line_queue.hpp"
#include "ostrel_service/tree_budget.hpp"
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

// Lines take their turns in the order they came; one beyond the capacity
// takes all of it, so the longest line is handled in the end, never refused.
TEST(TreeBudget, LinesTakeTurnsAndTheCostliestLineFits) {
  TreeBudget budget(100);
  auto first = budget.acquire(30);
  std::mutex order_mutex;
  std::vector<std::size_t> order;
  auto take = [&](std::size_t bytes) {
    auto lease = budget.acquire(bytes);
    const std::lock_guard lock(order_mutex);
    order.push_back(lease.bytes());
  };
  std::thread big(take, 1000);
  ASSERT_TRUE(eventually([&] { return budget.waiting() == 1; }));
  // Room for it, but it comes after the big one.
  std::thread small(take, 10);
  ASSERT_TRUE(eventually([&] { return budget.waiting() == 2; }));
  EXPECT_TRUE(order.empty());
  first.release();
  big.join();
  small.join();
  EXPECT_EQ(order, (std::vector<std::size_t>{100, 10}));
  EXPECT_EQ(budget.used(), 0u);

  // The costliest line the framing lets through: the longest, of one-digit numbers.
  std::string digits = "[0";
  while (digits.size() + 3 <= sp::kMaxLineBytes) digits += ",0";
  digits += "]";
  TreeBudget service_budget;
  EXPECT_EQ(acquire_for_line(service_budget, digits).bytes(),
            tree_cost(digits.size(), sp::json_value_count(digits)));
  EXPECT_LE(tree_cost(digits.size(), sp::json_value_count(digits)), TREE_BUDGET_BYTES);
}

}  // namespace
