#include <gtest/gtest.h>

#include <thread>

#include "ostrel_service/state.hpp"
#include "service_proto/coding.hpp"
#include "service_proto/framing.hpp"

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
    state.instances["t"] = InstanceRecord{make_registration("t", {"p", std::nullopt, std::nullopt, std::nullopt}, {"gain"}), std::nullopt, Clock::now()};
    state.connections.emplace("t", ConnectionEntry{std::move(queue.sender)});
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

// Any local program may connect, and forward ids are small counters: an
// answer counts only when it comes from the connection the invoke went to.
// Forgeries are dropped without touching the entry, so the target's own
// answer still reaches the caller.
TEST(RouteAnswer, OnlyTheTargetsConnectionAnswers) {
  Fixture f;
  auto forger = make_line_queue(nullptr);
  const void* forger_queue = forger.sender.queue();
  std::optional<sp::Response> reply;
  std::thread caller([&] { reply = forward_invoke(f.state, invoke(5), 10s); });
  const std::uint64_t id = f.next_forwarded_id();
  const sp::Response forgeries[] = {
      sp::response::Invoked{id, sp::Value{{"forged", true}}},
      sp::response::Error{id, "forged"},
  };
  for (const auto& forged : forgeries) route_answer(f.state, forged, forger_queue);
  // A spray over the ids around it, and an answer from no connection at all.
  for (std::uint64_t k = 0; k < 64; ++k) route_answer(f.state, sp::response::Error{id - 32 + k, "spray"}, forger_queue);
  route_answer(f.state, sp::response::Invoked{id, 0}, nullptr);
  {
    const std::lock_guard lock(f.state.pending_mutex);
    EXPECT_EQ(f.state.pending.size(), 1u);
  }
  route_answer(f.state, sp::response::Invoked{id, "real"}, f.target_queue);
  caller.join();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply_text(*reply), R"({"reply":"invoked","id":5,"result":"real"})");
  EXPECT_TRUE(f.state.pending.empty());
}

// A forwarded line longer than the line limit would make the target's room
// client drop its connection: the caller is told at once and the target
// never sees it. The limit is on the re-encoded line, which may be longer
// than the caller's (1e15 is written 1000000000000000.0).
TEST(ForwardInvoke, RefusesALineTooLongToForward) {
  Fixture f;
  sp::Value numbers = sp::Value::array();
  // 70000 numbers of 19 bytes each once written again: about 1.3 MB.
  for (int k = 0; k < 70000; ++k) numbers.push_back(1e15);
  EXPECT_EQ(reply_text(forward_invoke(f.state, {3, "t", "gain", numbers})),
            R"({"reply":"error","id":3,"message":"invoke for instance t is too long to forward"})");
  // Forward ids of three digits from here on, so the forwarded line's length is known.
  f.state.next_forward_id = 100;
  const std::string head = R"({"cmd":"invoke","id":100,"instance":"t","ability":"gain","args":")";
  const std::string at_limit(sp::kMaxLineBytes - head.size() - 2, 'x');
  EXPECT_EQ(reply_text(forward_invoke(f.state, {4, "t", "gain", at_limit + "x"})),
            R"({"reply":"error","id":4,"message":"invoke for instance t is too long to forward"})");
  EXPECT_TRUE(f.state.pending.empty());
  // The next line the target gets is the next invoke that fits.
  std::thread caller([&] { forward_invoke(f.state, {5, "t", "gain", at_limit}, 100ms); });
  const auto line = f.target_lines->next();
  caller.join();
  ASSERT_TRUE(line);
  EXPECT_EQ(line->size(), sp::kMaxLineBytes);
  EXPECT_EQ(line->substr(line->size() - 5), "xxx\"}");
}

// The answer goes to the caller written again under the caller's own id (as
// long as 20 digits) and in our number layout, so a target's answer within
// the line limit may reach the caller as a longer line, which a room client
// drops its connection for. Such an answer is refused at once with an error
// under the caller's id; one that comes out exactly at the limit is relayed.
TEST(ForwardInvoke, RelaysAnAnswerUpToTheLineLimit) {
  constexpr std::uint64_t caller_id = 18446744073709551615u;
  const std::string head = R"({"reply":"invoked","id":18446744073709551615,"result":")";
  const std::string at_limit(sp::kMaxLineBytes - head.size() - 2, 'x');
  struct Case {
    sp::Response answer;  // the target's, under the forwarded id
    std::string relayed;
  };
  const std::string too_long_error =
      R"({"reply":"error","id":18446744073709551615,"message":"answer from instance t is too long to relay"})";
  const Case cases[] = {
      {sp::response::Invoked{0, at_limit}, head + at_limit + "\"}"},
      {sp::response::Invoked{0, at_limit + "x"}, too_long_error},
      {sp::response::Error{0, at_limit + std::string(8, 'x')}, too_long_error},
  };
  for (const auto& c : cases) {
    Fixture f;
    std::optional<sp::Response> reply;
    std::thread caller([&] { reply = forward_invoke(f.state, invoke(caller_id), 10s); });
    sp::Response answer = c.answer;
    const std::uint64_t id = f.next_forwarded_id();
    std::visit([&](auto& a) {
      if constexpr (requires { a.id; }) a.id = id;
    }, answer);
    route_answer(f.state, std::move(answer), f.target_queue);
    caller.join();
    ASSERT_TRUE(reply);
    const std::string line = reply_text(*reply);
    EXPECT_EQ(line.size(), c.relayed.size());
    EXPECT_TRUE(line == c.relayed) << line.substr(0, 120);
    EXPECT_TRUE(f.state.pending.empty());
  }
}

}  // namespace
