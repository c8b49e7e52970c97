#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "harness.hpp"
#include "lines.hpp"

namespace service_e2e {
namespace {

class Robustness : public ::testing::Test {
 protected:
  ServiceProcess service = ServiceProcess::on_free_port();
};

// A line past 1 MiB ends that connection (before its line feed arrives);
// other connections carry on.
TEST_F(Robustness, OverlongLineEndsOnlyItsConnection) {
  Client bystander(service.port());
  Client flooder(service.port());
  flooder.send_line(register_line("big"));
  EXPECT_EQ(line_or_fail(flooder), kRegistered);
  EXPECT_TRUE(service.console_line());
  flooder.send_raw(R"({"cmd":"snapshot","pad":")" + std::string((1 << 20) + 16, 'x'));
  EXPECT_TRUE(flooder.closed_by_peer());
  EXPECT_EQ(service.console_line(), "instance big disconnected");
  bystander.send_line(kSnapshot);
  EXPECT_EQ(line_or_fail(bystander), R"({"reply":"snapshot","instances":[],"mix":null})");
}

TEST_F(Robustness, LineJustUnderTheCapIsHandled) {
  Client client(service.port());
  // The whole line, padding included, is 1 MiB exactly.
  const std::string head = R"({"cmd":"snapshot","pad":")";
  const std::string line = head + std::string((1 << 20) - head.size() - 2, 'x') + "\"}";
  ASSERT_EQ(line.size(), std::size_t{1} << 20);
  client.send_line(line);
  EXPECT_EQ(line_or_fail(client), R"({"reply":"snapshot","instances":[],"mix":null})");
}

// A client that asks for large replies and never reads them is cut off once
// its queue passes its bound; others are answered promptly meanwhile.
TEST_F(Robustness, SlowReaderIsCutOffWithoutSlowingOthers) {
  Client filler(service.port());
  // 40 instances with 20 KB track names make each snapshot about 800 KB.
  const std::string long_name = "\"" + std::string(20000, 'n') + "\"";
  for (int k = 0; k < 40; ++k) {
    filler.send_line(register_line("fill" + std::to_string(k), "[]", long_name));
    EXPECT_EQ(line_or_fail(filler), kRegistered);
    EXPECT_TRUE(service.console_line());
  }
  Client slow(service.port());
  slow.send_line(register_line("slow"));
  EXPECT_TRUE(service.console_line());
  std::string requests;
  for (int k = 0; k < 60; ++k) requests += std::string(kSnapshot) + "\n";
  slow.send_raw(requests);  // about 48 MB of replies, never read

  Client quick(service.port());
  for (int k = 0; k < 5; ++k) {
    quick.send_line(R"({"cmd":"unregister","instance":"nobody"})");
    EXPECT_EQ(line_or_fail(quick, 2s), kOk);
  }
  // On a busy machine instances may be evicted meanwhile (the end of the
  // connection is reported all the same); skip those lines.
  std::optional<std::string> line;
  do {
    line = service.console_line(30s);
  } while (line && line->rfind("evicted stale instance ", 0) == 0);
  EXPECT_EQ(line, "instance slow disconnected");
}

// An instance that stops publishing is evicted between 10 and 12.5 s after
// its last register or publish; its connection stays open and usable.
TEST_F(Robustness, SilentInstanceEvicted) {
  Client client(service.port());
  client.send_line(register_line("quiet"));
  EXPECT_EQ(line_or_fail(client), kRegistered);
  EXPECT_TRUE(service.console_line());
  std::this_thread::sleep_for(4s);
  client.send_line(publish_line("quiet", analysis_json("-10", "-10", "-1", "1", "0", "1")));
  const auto last_publish = std::chrono::steady_clock::now();
  EXPECT_EQ(service.console_line(15s), "evicted stale instance quiet");
  const auto silent_for = std::chrono::steady_clock::now() - last_publish;
  EXPECT_GT(silent_for, 10s);
  EXPECT_LT(silent_for, 12500ms);

  client.send_line(invoke_line(1, "quiet", "describe", "null"));
  EXPECT_EQ(line_or_fail(client), R"({"reply":"error","id":1,"message":"no instance quiet is registered"})");
  client.send_line(publish_line("quiet", analysis_json("-10", "-10", "-1", "1", "0", "2")));
  client.send_line(kSnapshot);
  EXPECT_EQ(line_or_fail(client), R"({"reply":"snapshot","instances":[],"mix":null})");
  client.kill();
  // The registering connection still reports its end.
  EXPECT_EQ(service.console_line(), "instance quiet disconnected");
}

TEST_F(Robustness, ManyConnectionsComeAndGo) {
  for (int round = 0; round < 3; ++round) {
    std::vector<Client> clients;
    for (int k = 0; k < 50; ++k) clients.emplace_back(service.port());
    for (auto& c : clients) c.send_line(kSnapshot);
    for (auto& c : clients) EXPECT_EQ(line_or_fail(c), R"({"reply":"snapshot","instances":[],"mix":null})");
    for (std::size_t k = 0; k < clients.size(); k += 2) clients[k].kill();
  }
  Client last(service.port());
  last.send_line(kSnapshot);
  EXPECT_EQ(line_or_fail(last), R"({"reply":"snapshot","instances":[],"mix":null})");
}

}  // namespace
}  // namespace service_e2e
