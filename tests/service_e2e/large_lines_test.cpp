#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "harness.hpp"
#include "lines.hpp"
#include "service_proto/framing.hpp"

namespace service_e2e {
namespace {

namespace sp = service_proto;

const std::string kEmptySnapshot = R"({"reply":"snapshot","instances":[],"mix":null})";

// `count` copies of `unit` joined by commas.
std::string repeated(const std::string& unit, std::size_t count) {
  std::string out;
  out.reserve(count * (unit.size() + 1));
  for (std::size_t k = 0; k < count; ++k) out += (k ? "," : "") + unit;
  return out;
}

// The id the service put on a forwarded invoke line.
std::string forwarded_id(const std::string& line) {
  const std::string head = R"({"cmd":"invoke","id":)";
  EXPECT_EQ(line.rfind(head, 0), 0u) << line.substr(0, 80);
  return line.substr(head.size(), line.find(',', head.size()) - head.size());
}

// An ability's answer is relayed whatever its count of values, and answering
// costs the target nothing: it stays in the room.
TEST(LargeLines, AnswerOfFiveThousandValuesIsRelayedAndTheTargetStays) {
  auto service = ServiceProcess::on_free_port();
  Client target(service.port());
  target.send_line(register_line("t1", R"(["describe"])"));
  ASSERT_EQ(line_or_fail(target), kRegistered);
  Client caller(service.port());
  const std::string values = repeated("0", 5000);
  caller.send_line(invoke_line(9, "t1", "describe", "[" + values + "]"));
  const std::string forwarded = line_or_fail(target);
  EXPECT_EQ(forwarded.substr(forwarded.find(R"("instance")")),
            R"("instance":"t1","ability":"describe","args":[)" + values + "]}");
  target.send_line(R"({"reply":"invoked","id":)" + forwarded_id(forwarded) + R"(,"result":[)" + values + "]}");
  EXPECT_EQ(line_or_fail(caller), R"({"reply":"invoked","id":9,"result":[)" + values + "]}");
  caller.send_line(kSnapshot);
  EXPECT_EQ(line_or_fail(caller).rfind(R"({"reply":"snapshot","instances":[{"instance":"t1")", 0), 0u);
  // The target's connection is still served.
  target.send_line(kSnapshot);
  EXPECT_EQ(line_or_fail(target).rfind(R"({"reply":"snapshot","instances":[{"instance":"t1")", 0), 0u);
}

// Lines of white space are skipped however many runs of non-space white
// space they hold, and the connection goes on.
TEST(LargeLines, BlankLinesOfAnyLengthAreSkipped) {
  auto service = ServiceProcess::on_free_port();
  // Each run of vertical tab, form feed or no-break space reads like a
  // value to a scan of JSON text.
  std::string runs;
  for (int k = 0; k < 5000; ++k) runs += "\x0b \x0c \xc2\xa0 ";
  Client client(service.port());
  client.send_line(runs);
  client.send_line(std::string(sp::kMaxLineBytes, ' '));
  client.send_line(kSnapshot);
  EXPECT_EQ(line_or_fail(client), kEmptySnapshot);
}

// Lines of tiny values sent at once on many connections: none is refused,
// and every one is answered.
TEST(LargeLines, ParallelMaximalLinesOfTinyValuesAreAllAnswered) {
  auto service = ServiceProcess::on_free_port();
  std::string tiny = R"({"cmd":"snapshot","pad":[)";
  while (tiny.size() + 3 + 4 <= sp::kMaxLineBytes) tiny += "[],";
  tiny += "[]]}";
  ASSERT_LE(tiny.size(), sp::kMaxLineBytes);
  std::vector<Client> clients;
  for (int k = 0; k < 6; ++k) clients.emplace_back(service.port());
  std::vector<std::thread> senders;
  for (auto& client : clients) senders.emplace_back([&] { client.send_line(tiny); });
  for (auto& t : senders) t.join();
  for (auto& client : clients) EXPECT_EQ(client.read_line(60s), kEmptySnapshot);
}

// Ten peers sending maximal lines of one-digit numbers back to back hold up
// no one else: a client publishing every second stays listed past the time
// after which a silent instance is evicted, and small requests keep a quick
// round trip. Reading such a line costs about its text, so no line waits for
// another connection's.
TEST(LargeLines, FloodOfTinyValueLinesHoldsUpNoOtherClient) {
  using Clock = std::chrono::steady_clock;
  // Past STALE_AFTER (10 s) and the sweep after it (2 s).
  constexpr auto kFlood = 14s;
  auto service = ServiceProcess::on_free_port();
  Client publisher = registered_client(service.port(), "pub", "[]");
  const std::string analysis = analysis_json("-20", "-18", "-3", "6", "0.5", "1");

  // A publish for a name nobody registered: no reply, nothing kept.
  std::string tiny = publish_line("flood", analysis);
  tiny.pop_back();
  tiny += R"(,"pad":[1)";
  while (tiny.size() + 2 + 2 <= sp::kMaxLineBytes) tiny += ",1";
  tiny += "]}";
  ASSERT_LE(tiny.size(), sp::kMaxLineBytes);

  const auto end = Clock::now() + kFlood;
  std::vector<Client> flooders;
  for (int k = 0; k < 10; ++k) flooders.emplace_back(service.port());
  std::vector<std::thread> threads;
  for (auto& flooder : flooders)
    threads.emplace_back([&] {
      while (Clock::now() < end) flooder.send_line(tiny);
    });
  threads.emplace_back([&] {
    while (Clock::now() < end) {
      publisher.send_line(publish_line("pub", analysis));
      std::this_thread::sleep_for(1s);
    }
  });

  Client probe(service.port());
  std::vector<double> round_trips_ms;
  int unlisted = 0;
  while (Clock::now() < end) {
    const auto sent = Clock::now();
    probe.send_line(kSnapshot);
    const auto reply = probe.read_line(30s);
    ASSERT_TRUE(reply) << "no snapshot";
    round_trips_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
    if (reply->find(R"({"instance":"pub")") == std::string::npos) ++unlisted;
    std::this_thread::sleep_for(200ms);
  }
  for (auto& t : threads) t.join();

  EXPECT_EQ(unlisted, 0) << "the publishing client left the room";
  std::sort(round_trips_ms.begin(), round_trips_ms.end());
  const double median = round_trips_ms[round_trips_ms.size() / 2];
  std::printf("snapshot round trips under the flood: %llu, median %.1f ms, longest %.1f ms\n",
              static_cast<unsigned long long>(round_trips_ms.size()), median, round_trips_ms.back());
  EXPECT_LT(median, 1000.0);
}

}  // namespace
}  // namespace service_e2e
