// Who keeps an instance in the room: the connection that registered it last,
// for as long as it is alive. Another connection's end, a client that only
// invokes, or a flood of invokes toward an instance must not change that.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "harness.hpp"
#include "lines.hpp"
#include "platform/testing/eventually.hpp"
#include "service_proto/framing.hpp"

namespace service_e2e {
namespace {

namespace sp = service_proto;
using Clock = std::chrono::steady_clock;

class Membership : public ::testing::Test {
 protected:
  ServiceProcess service = ServiceProcess::on_free_port();

  Client registered(const std::string& name, const std::string& abilities = R"(["describe"])") {
    return registered_client(service.port(), name, abilities);
  }

  std::vector<std::string> listed() { return listed_instances(service.port()); }

  // Skips console lines up to `line`; false when it does not come.
  bool console_reaches(const std::string& line, Ms timeout = 10s) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      const auto next = service.console_line(std::chrono::duration_cast<Ms>(deadline - Clock::now()));
      if (!next) return false;
      if (*next == line) return true;
    }
    return false;
  }
};

// The same instance reconnects: its new connection registers the name before
// the service has handled the end of the old one. The old connection's end
// leaves the new registration in place; the new connection's own end removes it.
TEST_F(Membership, AnEndingConnectionLeavesTheNameToItsNewerConnection) {
  Client old_connection = registered("x");
  Client new_connection = registered("x", R"(["describe","gain_stage"])");
  old_connection.kill();
  // Written once the end has been handled, whatever it removed.
  ASSERT_TRUE(console_reaches("instance x disconnected"));

  EXPECT_EQ(listed(), std::vector<std::string>{"x"});
  Client caller(service.port());
  caller.send_line(invoke_line(9, "x", "gain_stage", "null"));
  const std::string id = forwarded_id(line_or_fail(new_connection));
  new_connection.send_line(R"({"reply":"invoked","id":)" + id + R"(,"result":"through the new one"})");
  EXPECT_EQ(line_or_fail(caller), R"({"reply":"invoked","id":9,"result":"through the new one"})");

  new_connection.kill();
  ASSERT_TRUE(console_reaches("instance x disconnected"));
  EXPECT_EQ(listed(), std::vector<std::string>{});
}

// Waiting for an answer does not count against a client's records, but an
// invoke is no sign of life either: a client that never publishes and keeps
// invoking an absent instance (each answered at once) leaves the room like
// any silent one, about 10 to 12 s after its register.
TEST_F(Membership, AClientThatOnlyInvokesIsEvicted) {
  Client silent = registered("silent");
  const auto registered_at = Clock::now();
  std::optional<Clock::duration> gone_after;
  for (std::uint64_t id = 1; id <= 25 && !gone_after; ++id) {
    std::this_thread::sleep_for(1s);
    silent.send_line(invoke_line(id, "nobody", "describe", "null"));
    EXPECT_EQ(line_or_fail(silent),
              R"({"reply":"error","id":)" + std::to_string(id) + R"(,"message":"no instance nobody is registered"})");
    const auto names = listed();
    if (std::find(names.begin(), names.end(), "silent") == names.end()) gone_after = Clock::now() - registered_at;
  }
  ASSERT_TRUE(gone_after) << "still listed after 25 s";
  EXPECT_GT(*gone_after, 10s);
  EXPECT_LT(*gone_after, 16s);
  // Its connection stays open and is still answered.
  silent.send_line(invoke_line(99, "silent", "describe", "null"));
  EXPECT_EQ(line_or_fail(silent), R"({"reply":"error","id":99,"message":"no instance silent is registered"})");
}

// Thirty callers each forward an invoke of about 1 MiB to a target that reads
// nothing until the service has refused one of them: what its queue cannot
// take fails at once to its caller, the rest are answered once it reads, and
// the target never leaves the room.
TEST_F(Membership, AFloodOfInvokesLeavesATargetThatIsNotReadingInTheRoom) {
  Client target = registered("t", R"(["echo"])");
  const std::string refused_text = R"(,"message":"instance t is not reading; invoke not forwarded"})";
  // The caller's line and the forwarded one both stay within the line limit.
  const std::string payload(sp::kMaxLineBytes - 100, 'p');

  constexpr int kCallers = 30;
  std::vector<Client> callers;
  for (int k = 0; k < kCallers; ++k) callers.emplace_back(service.port());
  std::vector<std::optional<std::string>> replies(kCallers);
  std::atomic<int> refused{0}, done{0};
  std::vector<std::thread> threads;
  for (int k = 0; k < kCallers; ++k) {
    threads.emplace_back([&, k] {
      callers[k].send_line(invoke_line(static_cast<std::uint64_t>(k), "t", "echo", "\"" + payload + "\""));
      replies[k] = callers[k].read_line(60s);
      if (replies[k] && replies[k]->find(refused_text) != std::string::npos) ++refused;
      ++done;
    });
  }
  EXPECT_TRUE(platform::testing::eventually([&] { return refused > 0; }, 30s));

  // Now the target reads and answers everything that reached it.
  const auto deadline = Clock::now() + 60s;
  while (done < kCallers && Clock::now() < deadline) {
    if (auto line = target.read_line(200ms))
      target.send_line(R"({"reply":"invoked","id":)" + forwarded_id(*line) + R"(,"result":"done"})");
  }
  for (auto& t : threads) t.join();

  int answered = 0;
  for (int k = 0; k < kCallers; ++k) {
    const std::string id = std::to_string(k);
    const std::string answer = R"({"reply":"invoked","id":)" + id + R"(,"result":"done"})";
    const std::string refusal = R"({"reply":"error","id":)" + id + refused_text;
    ASSERT_TRUE(replies[k]) << "caller " << k << " got nothing";
    EXPECT_TRUE(*replies[k] == answer || *replies[k] == refusal) << replies[k]->substr(0, 200);
    answered += *replies[k] == answer;
  }
  EXPECT_GT(answered, 0);
  EXPECT_EQ(answered + refused, kCallers);

  EXPECT_EQ(listed(), std::vector<std::string>{"t"});
  Client last(service.port());
  last.send_line(invoke_line(100, "t", "echo", "\"" + payload + "\""));
  const std::string line = line_or_fail(target);
  const std::string shape = R"({"cmd":"invoke","id":,"instance":"t","ability":"echo","args":""})";
  EXPECT_EQ(line.size(), shape.size() + forwarded_id(line).size() + payload.size());
  target.send_line(R"({"reply":"invoked","id":)" + forwarded_id(line) + R"(,"result":"done"})");
  EXPECT_EQ(line_or_fail(last), R"({"reply":"invoked","id":100,"result":"done"})");
}

}  // namespace
}  // namespace service_e2e
