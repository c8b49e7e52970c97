#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "harness.hpp"
#include "large_registry.hpp"
#include "lines.hpp"
#include "service_proto/coding.hpp"
#include "service_proto/framing.hpp"

namespace service_e2e {
namespace {

namespace sp = service_proto;

// A registry whose snapshot is large, and more connections asking for it and
// never reading than the service will hold output for: the peers that do not
// read lose their replies, while a client that reads gets its snapshot and
// the instances' own connections are served as before.
TEST(OutputBound, ReadingClientGetsItsSnapshotPastPeersThatDoNotRead) {
  auto service = ServiceProcess::on_free_port();
  constexpr int kInstances = 16;
  constexpr int kNonReaders = 12;
  // Far more than the service holds for output: 12 snapshots of 16 MiB.
  const std::string project = line_sized_project();
  auto instances = register_large_instances(service.port(), kInstances, project);
  // The instances publish while the snapshots are served, so that none is
  // evicted for silence and every snapshot stays large: the room the reader
  // needs must come from the peers that do not read giving theirs back, not
  // from the registry emptying.
  std::atomic<bool> served{false};
  std::thread publisher([&] {
    for (int round = 1; !served.load(); ++round) {
      for (int k = 0; k < kInstances; ++k) {
        instances[k].send_line(publish_line("i" + std::to_string(100 + k),
                                            analysis_json("-20", "-20", "-6", "3", "0.5", std::to_string(round))));
      }
      for (int wait = 0; wait < 10 && !served.load(); ++wait) std::this_thread::sleep_for(100ms);
    }
  });
  auto non_readers = unread_snapshot_askers(service.port(), kNonReaders);
  Client reader(service.port());
  reader.send_line(kSnapshot);
  const auto snapshot = reader.read_line(60s);
  served = true;
  publisher.join();
  ASSERT_TRUE(snapshot);
  const auto reply = sp::parse_response(*snapshot);
  ASSERT_TRUE(reply) << snapshot->substr(0, 200);
  const auto* listed = std::get_if<sp::response::Snapshot>(&*reply);
  ASSERT_NE(listed, nullptr);
  EXPECT_EQ(listed->instances.size(), std::size_t{kInstances});
  for (const auto& summary : listed->instances)
    EXPECT_EQ(summary.context.project_id, project.substr(1, project.size() - 2)) << summary.instance;
  // The service gave up on some of the peers that never read: reading what
  // their sockets still held, they find their connections closed.
  int closed = 0;
  for (auto& peer : non_readers) closed += peer.closed_by_peer(2s) ? 1 : 0;
  EXPECT_GE(closed, 1);
  // The instances' connections, which read, are untouched.
  for (auto& instance : instances) {
    instance.send_line(R"({"cmd":"unregister","instance":"nobody"})");
    EXPECT_EQ(line_or_fail(instance, 30s), kOk);
  }
}

}  // namespace
}  // namespace service_e2e
