#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "harness.hpp"
#include "large_registry.hpp"
#include "lines.hpp"
#include "service_proto/framing.hpp"

namespace service_e2e {
namespace {

namespace sp = service_proto;

// Under an address-space limit, many connections sending maximal lines at
// once, half of them of tiny values (which would cost a tree of them a
// hundred times their size): none is refused for its values, whatever runs
// out (memory for a line, a thread for a connection) ends only the
// connection it was for, and the service keeps serving.
TEST(Memory, ParallelMaximalLinesUnderAnAddressSpaceLimit) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizer runtimes reserve terabytes of address space up front and
  // end the process on a failed allocation instead of throwing; a build
  // without them runs this.
  GTEST_SKIP() << "needs a build without AddressSanitizer or ThreadSanitizer";
#endif
  auto service = ServiceProcess::on_free_port(0, std::uint64_t{1536} << 20);
  std::string tiny = R"({"cmd":"snapshot","pad":[)";
  while (tiny.size() + 3 + 4 <= sp::kMaxLineBytes) tiny += "[],";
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
    int tiny_answered = 0;
    for (std::size_t k = 0; k < clients.size(); ++k) {
      // Answered unless its connection ran out of memory or never got its thread.
      const auto reply = clients[k].read_line(60s);
      if (!reply) continue;
      EXPECT_EQ(*reply, empty_snapshot);
      if (k % 2 == 0) ++tiny_answered;
    }
    EXPECT_GT(tiny_answered, 0) << "round " << round;
  }
  EXPECT_EQ(service.wait_exit(0ms), std::nullopt) << "the service ended";
  Client bystander(service.port());
  bystander.send_line(register_line("bystander"));
  EXPECT_EQ(line_or_fail(bystander), kRegistered);
  bystander.send_line(kSnapshot);
  const auto snapshot = line_or_fail(bystander);
  EXPECT_EQ(snapshot.rfind(R"({"reply":"snapshot","instances":[{"instance":"bystander")", 0), 0u) << snapshot;
}

// The service's peak resident memory so far, in KiB (Linux).
long peak_kib(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// 32 instances with a context of 1 MiB each, then 24 connections that each
// ask for a snapshot and never read: what the service holds for them stays
// within its fixed output bound, and a client that reads gets its snapshot.
TEST(Memory, SnapshotsNobodyReadsStayWithinTheOutputBound) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer runtimes' own memory would swamp the figure";
#endif
  auto service = ServiceProcess::on_free_port();
  const auto instances = register_large_instances(service.port(), 32, line_sized_project());
  const long before = peak_kib(service.pid());
  const auto non_readers = unread_snapshot_askers(service.port(), 24);
  Client reader(service.port());
  reader.send_line(kSnapshot);
  const auto snapshot = reader.read_line(90s);
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->rfind(R"({"reply":"snapshot","instances":[)", 0), 0u);
  EXPECT_EQ(snapshot->substr(snapshot->size() - 13), R"(],"mix":null})");
  const long growth_kib = peak_kib(service.pid()) - before;
  std::printf("peak memory growth with 24 snapshots unread: %ld KiB\n", growth_kib);
  EXPECT_LT(growth_kib, 256 * 1024);
}

}  // namespace
}  // namespace service_e2e
