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

// Under an address-space limit, many connections sending maximal lines at
// once: whatever runs out (memory for a line, a thread for a connection)
// ends only the connection it was for, and the service keeps serving.
TEST(Memory, ParallelMaximalLinesUnderAnAddressSpaceLimit) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizer runtimes reserve terabytes of address space up front and
  // end the process on a failed allocation instead of throwing; a build
  // without them runs this.
  GTEST_SKIP() << "needs a build without AddressSanitizer or ThreadSanitizer";
#endif
  auto service = ServiceProcess::on_free_port(0, std::uint64_t{1536} << 20);
  std::string tiny = R"({"cmd":"snapshot","pad":[)";
  while (tiny.size() < sp::kMaxLineBytes - 5) tiny += "[],";
  tiny += "[]]}";
  const std::string head = R"({"cmd":"snapshot","pad":")";
  const std::string long_value = head + std::string(sp::kMaxLineBytes - head.size() - 2, 'x') + "\"}";
  const std::string empty_snapshot = R"({"reply":"snapshot","instances":[],"mix":null})";

  for (int round = 0; round < 3; ++round) {
    std::vector<Client> clients;
    for (int k = 0; k < 64; ++k) clients.emplace_back(service.port());
    std::vector<std::thread> senders;
    for (std::size_t k = 0; k < clients.size(); ++k)
      senders.emplace_back([&, k] { clients[k].send_line(k % 2 == 0 ? tiny : long_value); });
    for (auto& t : senders) t.join();
    for (std::size_t k = 0; k < clients.size(); ++k) {
      // A line of tiny values is refused; one long value is answered unless
      // its connection ran out of memory or never got its thread.
      const auto reply = clients[k].read_line(60s);
      if (k % 2 == 0) {
        EXPECT_EQ(reply, std::nullopt);
      } else if (reply) {
        EXPECT_EQ(*reply, empty_snapshot);
      }
    }
  }
  EXPECT_EQ(service.wait_exit(0ms), std::nullopt) << "the service ended";
  Client bystander(service.port());
  bystander.send_line(register_line("bystander"));
  EXPECT_EQ(line_or_fail(bystander), kRegistered);
  bystander.send_line(kSnapshot);
  const auto snapshot = line_or_fail(bystander);
  EXPECT_EQ(snapshot.rfind(R"({"reply":"snapshot","instances":[{"instance":"bystander")", 0), 0u) << snapshot;
}

}  // namespace
}  // namespace service_e2e
