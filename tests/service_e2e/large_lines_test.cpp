#include <gtest/gtest.h>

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

// Lines of tiny values, each costing its parse tree tens of times its size,
// sent at once on many connections: they take turns rather than being
// refused, and every one is answered.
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

}  // namespace
}  // namespace service_e2e
