#include <gtest/gtest.h>

#include <thread>

#include "ostrel_service/state.hpp"
#include "service_proto/coding.hpp"

namespace sp = service_proto;
using namespace ostrel_service;
using namespace std::chrono_literals;

namespace {

// A registry with one target instance "t" declaring "gain", whose connection
// queue the test reads in place of a writer thread.
struct Fixture {
  ServiceState state;
  std::unique_ptr<LineReceiver> target_lines;
  const void* target_queue = nullptr;  // the target's connection, which answers

  Fixture() {
    auto queue = make_line_queue(nullptr);
    target_lines = std::move(queue.receiver);
    target_queue = queue.sender.queue();
    state.instances["t"] = InstanceRecord{{"p", std::nullopt, std::nullopt, std::nullopt}, {"gain"}, std::nullopt, Clock::now()};
    state.connections.emplace("t", std::move(queue.sender));
  }

  // The id the service put on the next forwarded line.
  std::uint64_t next_forwarded_id() {
    const auto line = target_lines->next();
    EXPECT_TRUE(line);
    const auto request = sp::parse_request(*line);
    EXPECT_TRUE(request);
    return std::get<sp::request::Invoke>(*request).id;
  }
};

sp::request::Invoke invoke(std::uint64_t id, std::string instance = "t", std::string ability = "gain") {
  return {id, std::move(instance), std::move(ability), sp::Value{{"db", 3}}};
}

std::string reply_text(const sp::Response& r) { return sp::write_response(r); }

TEST(ForwardInvoke, ImmediateErrors) {
  Fixture f;
  EXPECT_EQ(reply_text(forward_invoke(f.state, invoke(4, "nobody"))),
            R"({"reply":"error","id":4,"message":"no instance nobody is registered"})");
  EXPECT_EQ(reply_text(forward_invoke(f.state, invoke(5, "t", "Gain"))),
            R"({"reply":"error","id":5,"message":"instance t does not declare ability Gain"})");
  f.target_lines->close();  // the target's writer has ended
  EXPECT_EQ(reply_text(forward_invoke(f.state, invoke(6))), R"({"reply":"error","id":6,"message":"instance t went away"})");
  f.state.connections.clear();
  EXPECT_EQ(reply_text(forward_invoke(f.state, invoke(7))),
            R"({"reply":"error","id":7,"message":"instance t has no open connection"})");
  EXPECT_TRUE(f.state.pending.empty());
}

TEST(ForwardInvoke, TimeoutLeavesNothingPending) {
  Fixture f;
  EXPECT_EQ(reply_text(forward_invoke(f.state, invoke(8), 50ms)),
            R"({"reply":"error","id":8,"message":"instance did not answer within 30s"})");
  EXPECT_TRUE(f.state.pending.empty());
  // A late answer finds nothing and is dropped.
  route_answer(f.state, sp::response::Invoked{f.next_forwarded_id(), 1}, f.target_queue);
  EXPECT_TRUE(f.state.pending.empty());
}

// Two callers with the same id at once: each gets its own answer under its
// own id, whatever order the target answers in.
TEST(ForwardInvoke, SameCallerIdsNeverCross) {
  Fixture f;
  std::optional<sp::Response> first, second;
  std::thread caller1([&] { first = forward_invoke(f.state, invoke(77), 10s); });
  const std::uint64_t id1 = f.next_forwarded_id();
  std::thread caller2([&] { second = forward_invoke(f.state, invoke(77), 10s); });
  const std::uint64_t id2 = f.next_forwarded_id();
  EXPECT_NE(id1, id2);
  route_answer(f.state, sp::response::Invoked{id2, "for the second"}, f.target_queue);
  route_answer(f.state, sp::response::Error{id1, "for the first"}, f.target_queue);
  caller1.join();
  caller2.join();
  EXPECT_EQ(reply_text(*first), R"({"reply":"error","id":77,"message":"for the first"})");
  EXPECT_EQ(reply_text(*second), R"({"reply":"invoked","id":77,"result":"for the second"})");
  EXPECT_TRUE(f.state.pending.empty());
}

TEST(RouteAnswer, IgnoresWhatCannotBeMatched) {
  Fixture f;
  std::optional<sp::Response> reply;
  std::thread caller([&] { reply = forward_invoke(f.state, invoke(1), 300ms); });
  const std::uint64_t id = f.next_forwarded_id();
  route_answer(f.state, sp::response::Error{std::nullopt, "no id"}, f.target_queue);
  route_answer(f.state, sp::response::Ok{}, f.target_queue);
  route_answer(f.state, sp::response::Invoked{id + 1000, 1}, f.target_queue);
  caller.join();
  EXPECT_EQ(reply_text(*reply), R"({"reply":"error","id":1,"message":"instance did not answer within 30s"})");
}

}  // namespace
