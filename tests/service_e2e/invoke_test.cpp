#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "harness.hpp"
#include "lines.hpp"

namespace service_e2e {
namespace {

class Invoke : public ::testing::Test {
 protected:
  ServiceProcess service = ServiceProcess::on_free_port();

  Client target(const std::string& name, const std::string& abilities = R"(["gain_stage","describe"])") {
    Client c(service.port());
    c.send_line(register_line(name, abilities));
    EXPECT_EQ(line_or_fail(c), kRegistered);
    EXPECT_TRUE(service.console_line());
    return c;
  }
};

// The id the service put on a forwarded line, and the line from "instance" on.
std::pair<std::string, std::string> split_forwarded(const std::string& line) {
  const std::string head = R"({"cmd":"invoke","id":)";
  EXPECT_EQ(line.rfind(head, 0), 0u) << line;
  const auto comma = line.find(',', head.size());
  return {line.substr(head.size(), comma - head.size()), line.substr(comma + 1)};
}

TEST_F(Invoke, ForwardedAndAnswerRelayed) {
  Client t = target("t1");
  Client caller(service.port());
  caller.send_line(invoke_line(41, "t1", "gain_stage", R"({"b":[1e2,true],"a":2.50})"));
  const auto [id, rest] = split_forwarded(line_or_fail(t));
  // args decoded and written again: keys in byte order, numbers in our layout.
  EXPECT_EQ(rest, R"("instance":"t1","ability":"gain_stage","args":{"a":2.5,"b":[100.0,true]}})");
  t.send_line(R"({"reply":"invoked","id":)" + id + R"(,"result":{"z":1,"proposed_db":-3.5}})");
  EXPECT_EQ(line_or_fail(caller), R"({"reply":"invoked","id":41,"result":{"proposed_db":-3.5,"z":1}})");
  // An error answer with the id is relayed too, with the target's own text.
  caller.send_line(invoke_line(42, "t1", "describe", "null"));
  const auto second = split_forwarded(line_or_fail(t));
  EXPECT_EQ(second.second, R"("instance":"t1","ability":"describe","args":null})");
  t.send_line(R"({"reply":"error","id":)" + second.first + R"(,"message":"no input captured yet"})");
  EXPECT_EQ(line_or_fail(caller), R"({"reply":"error","id":42,"message":"no input captured yet"})");
  // The answering client itself gets nothing back.
  EXPECT_FALSE(t.read_line(200ms));
}

TEST_F(Invoke, ImmediateErrors) {
  Client t = target("t1");
  Client caller(service.port());
  caller.send_line(invoke_line(1, "nobody", "describe", "null"));
  EXPECT_EQ(line_or_fail(caller), R"({"reply":"error","id":1,"message":"no instance nobody is registered"})");
  caller.send_line(invoke_line(2, "t1", "Describe", "null"));
  EXPECT_EQ(line_or_fail(caller), R"({"reply":"error","id":2,"message":"instance t1 does not declare ability Describe"})");
  EXPECT_FALSE(t.read_line(200ms));
}

// Two callers choosing the same id at the same time each get their own answer.
TEST_F(Invoke, SameIdFromTwoCallers) {
  Client t = target("t1");
  Client a(service.port()), b(service.port());
  a.send_line(invoke_line(7, "t1", "describe", R"("from a")"));
  const auto fa = split_forwarded(line_or_fail(t));
  b.send_line(invoke_line(7, "t1", "describe", R"("from b")"));
  const auto fb = split_forwarded(line_or_fail(t));
  EXPECT_NE(fa.first, fb.first);
  EXPECT_EQ(fa.second, R"("instance":"t1","ability":"describe","args":"from a"})");
  t.send_line(R"({"reply":"invoked","id":)" + fb.first + R"(,"result":"for b"})");
  t.send_line(R"({"reply":"invoked","id":)" + fa.first + R"(,"result":"for a"})");
  EXPECT_EQ(line_or_fail(a), R"({"reply":"invoked","id":7,"result":"for a"})");
  EXPECT_EQ(line_or_fail(b), R"({"reply":"invoked","id":7,"result":"for b"})");
}

TEST_F(Invoke, TargetGone) {
  Client first = target("t1");
  Client caller(service.port());
  // A target that reset its connection: its record goes with it.
  first.kill();
  EXPECT_EQ(service.console_line(), "instance t1 disconnected");
  caller.send_line(invoke_line(6, "t1", "describe", "null"));
  EXPECT_EQ(line_or_fail(caller), R"({"reply":"error","id":6,"message":"no instance t1 is registered"})");
}

TEST_F(Invoke, CallerKilledWhileWaiting) {
  Client t = target("t1");
  {
    Client caller(service.port());
    caller.send_line(invoke_line(9, "t1", "describe", "null"));
    const auto f = split_forwarded(line_or_fail(t));
    caller.kill();
    std::this_thread::sleep_for(100ms);
    t.send_line(R"({"reply":"invoked","id":)" + f.first + R"(,"result":1})");
  }
  // The service goes on serving everyone else, the target included.
  Client next(service.port());
  next.send_line(invoke_line(10, "t1", "describe", "2"));
  const auto f = split_forwarded(line_or_fail(t));
  t.send_line(R"({"reply":"invoked","id":)" + f.first + R"(,"result":2})");
  EXPECT_EQ(line_or_fail(next), R"({"reply":"invoked","id":10,"result":2})");
}

// Runs 30 s: a target that never answers, and one killed after receiving the
// forwarded line, both end in the timeout error; a late answer is dropped.
TEST_F(Invoke, ThirtySecondLimit) {
  Client silent = target("silent");
  Client doomed = target("doomed");
  Client a(service.port()), b(service.port());
  const auto start = std::chrono::steady_clock::now();
  a.send_line(invoke_line(100, "silent", "describe", "null"));
  b.send_line(invoke_line(200, "doomed", "describe", "null"));
  const auto fs = split_forwarded(line_or_fail(silent));
  line_or_fail(doomed);
  doomed.kill();
  EXPECT_EQ(service.console_line(), "instance doomed disconnected");
  // An error without id cannot be matched and changes nothing.
  silent.send_line(R"({"reply":"error","message":"confused"})");

  EXPECT_EQ(line_or_fail(a, 40s), R"({"reply":"error","id":100,"message":"instance did not answer within 30s"})");
  EXPECT_EQ(line_or_fail(b, 5s), R"({"reply":"error","id":200,"message":"instance did not answer within 30s"})");
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, 29s);
  EXPECT_LE(waited, 36s);

  silent.send_line(R"({"reply":"invoked","id":)" + fs.first + R"(,"result":"late"})");
  EXPECT_FALSE(a.read_line(300ms));
}

// An invoke on one's own registered name can only time out: the answer is
// read after the wait. Covered by the in-process tests (it takes 30 s).

}  // namespace
}  // namespace service_e2e
