// The room service against local peers that lie, flood or keep it busy: any
// program on the machine can connect, so none of them may reach another's
// answers, take the service down or knock an instance out of the room.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "harness.hpp"
#include "lines.hpp"
#include "platform/testing/eventually.hpp"
#include "service_proto/client.hpp"
#include "service_proto/coding.hpp"
#include "service_proto/framing.hpp"

namespace service_e2e {
namespace {

namespace sp = service_proto;

class HostilePeers : public ::testing::Test {
 protected:
  ServiceProcess service = ServiceProcess::on_free_port();

  Client registered(const std::string& name, const std::string& abilities = R"(["describe"])") {
    return registered_client(service.port(), name, abilities);
  }

  // The names the room lists now.
  std::vector<std::string> listed() { return listed_instances(service.port()); }
};

// A reply to `client`'s own request proves the service has handled every
// line that client sent before it.
void handled_so_far(Client& client) {
  client.send_line(R"({"cmd":"unregister","instance":"nobody"})");
  EXPECT_EQ(line_or_fail(client), kOk);
}

// A third connection answering with the right id, or spraying answers over
// a range of ids, reaches no caller; the target's own answer does.
TEST_F(HostilePeers, ForgedAndSprayedAnswersNeverReachTheCaller) {
  Client target = registered("t1");
  Client forger(service.port());
  Client caller(service.port());

  caller.send_line(invoke_line(5, "t1", "describe", "null"));
  const std::string id = forwarded_id(line_or_fail(target));
  forger.send_line(R"({"reply":"invoked","id":)" + id + R"(,"result":{"forged":true}})");
  forger.send_line(R"({"reply":"error","id":)" + id + R"(,"message":"forged"})");
  handled_so_far(forger);
  target.send_line(R"({"reply":"invoked","id":)" + id + R"(,"result":{"real":true}})");
  EXPECT_EQ(line_or_fail(caller), R"({"reply":"invoked","id":5,"result":{"real":true}})");

  // The next requester: the forger knows nothing but that ids are small.
  Client next(service.port());
  next.send_line(invoke_line(6, "t1", "describe", "null"));
  const std::string next_id = forwarded_id(line_or_fail(target));
  std::string spray;
  for (int k = 0; k < 200; ++k) spray += R"({"reply":"error","id":)" + std::to_string(k) + R"(,"message":"spray"})" "\n";
  forger.send_raw(spray);
  handled_so_far(forger);
  target.send_line(R"({"reply":"error","id":)" + next_id + R"(,"message":"no input captured yet"})");
  EXPECT_EQ(line_or_fail(next), R"({"reply":"error","id":6,"message":"no input captured yet"})");
  // Nothing else reached either caller, and the forger got no reply.
  EXPECT_FALSE(caller.read_line(200ms));
  EXPECT_FALSE(next.read_line(200ms));
  EXPECT_FALSE(forger.read_line(200ms));
}

// A client whose invoke waits long for a slow target keeps publishing for its
// own instance; the service reads none of it during the wait, and that
// silence must not cost the instance its place in the room.
TEST_F(HostilePeers, WaitingForAnAnswerKeepsTheCallersInstanceListed) {
  Client slow = registered("slow");
  Client busy = registered("busy");
  const std::string analysis = analysis_json("-20", "-20", "-6", "3", "0.5", "1");
  busy.send_line(publish_line("busy", analysis));
  busy.send_line(invoke_line(1, "slow", "describe", "null"));
  const std::string id = forwarded_id(line_or_fail(slow));
  // Longer than the staleness limit plus a sweep interval: without the
  // service's own wait counted as life, the instance is gone by now.
  const auto wait_end = std::chrono::steady_clock::now() + 15s;
  while (std::chrono::steady_clock::now() < wait_end) {
    std::this_thread::sleep_for(1s);
    busy.send_line(publish_line("busy", analysis));
    slow.send_line(publish_line("slow", analysis));  // slow to answer, but alive
  }
  slow.send_line(R"({"reply":"invoked","id":)" + id + R"(,"result":"done"})");
  EXPECT_EQ(line_or_fail(busy), R"({"reply":"invoked","id":1,"result":"done"})");
  handled_so_far(busy);
  EXPECT_EQ(listed(), (std::vector<std::string>{"busy", "slow"}));
}

// A request within the line limit whose re-encoded form is not: the positional
// form becomes the object form on the way. The plug-in's own room client
// drops a connection that sends it an over-long line, so the service refuses
// the forward, tells the caller at once, and the target stays in the room.
TEST_F(HostilePeers, InvokeTooLongToForwardLeavesTheRoomClientConnected) {
  auto calls = std::make_shared<std::atomic<int>>(0);
  auto handler = std::make_shared<const sp::AbilityHandler>(
      [calls](std::string_view, const sp::Value& args, const std::atomic<bool>&) {
        ++*calls;
        return sp::AbilityAnswer::value(args);
      });
  auto target = sp::spawn_client(service.address(), {"quillon-tarrow", std::nullopt, "vst3", std::nullopt},
                                 {"describe"}, handler);
  const std::string name = target->instance_id();
  ASSERT_TRUE(platform::testing::eventually([&] { return target->connected(); }));

  Client caller(service.port());
  const std::string head = R"(["invoke",7,")" + name + R"(","describe",")";
  const std::string tail = R"("])";
  const std::string line = head + std::string(sp::kMaxLineBytes - head.size() - tail.size(), 'x') + tail;
  ASSERT_EQ(line.size(), sp::kMaxLineBytes);
  const auto sent = std::chrono::steady_clock::now();
  caller.send_line(line);
  EXPECT_EQ(line_or_fail(caller, 10s),
            R"({"reply":"error","id":7,"message":"invoke for instance )" + name + R"( is too long to forward"})");
  EXPECT_LT(std::chrono::steady_clock::now() - sent, 10s);  // not the 30 s of an unanswered invoke

  // Still in the room on the same connection: the next invoke is answered.
  caller.send_line(invoke_line(8, name, "describe", R"({"small":true})"));
  EXPECT_EQ(line_or_fail(caller, 10s), R"({"reply":"invoked","id":8,"result":{"small":true}})");
  EXPECT_TRUE(target->connected());
  EXPECT_EQ(calls->load(), 1);
  target->join();
}

// Many connections at once, each sending a maximal line: those of tiny values
// are refused like over-long lines (their trees would cost tens of times the
// line), those of one long value are answered, and the service keeps serving.
TEST_F(HostilePeers, ParallelMaximalLinesLeaveTheServiceAnswering) {
  std::string tiny = R"({"cmd":"snapshot","pad":[)";
  while (tiny.size() < sp::kMaxLineBytes - 5) tiny += "[],";
  tiny += "[]]}";
  const std::string head = R"({"cmd":"snapshot","pad":")";
  const std::string long_value = head + std::string(sp::kMaxLineBytes - head.size() - 2, 'x') + "\"}";

  std::vector<Client> tiny_senders, long_senders;
  for (int k = 0; k < 24; ++k) tiny_senders.emplace_back(service.port());
  for (int k = 0; k < 8; ++k) long_senders.emplace_back(service.port());
  std::vector<std::thread> senders;
  for (auto& c : tiny_senders) senders.emplace_back([&c, &tiny] { c.send_line(tiny); });
  for (auto& c : long_senders) senders.emplace_back([&c, &long_value] { c.send_line(long_value); });
  for (auto& t : senders) t.join();

  for (auto& c : tiny_senders) EXPECT_EQ(c.read_line(30s), std::nullopt);  // closed without a reply
  for (auto& c : long_senders) EXPECT_EQ(line_or_fail(c, 30s), R"({"reply":"snapshot","instances":[],"mix":null})");
  Client bystander = registered("bystander");
  EXPECT_EQ(listed(), std::vector<std::string>{"bystander"});
}

}  // namespace
}  // namespace service_e2e
