#include <gtest/gtest.h>

#include <string>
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
  auto non_readers = unread_snapshot_askers(service.port(), kNonReaders);
  Client reader(service.port());
  reader.send_line(kSnapshot);
  const auto snapshot = reader.read_line(60s);
  ASSERT_TRUE(snapshot);
  // Instances that never publish may be evicted while a slow machine runs
  // this; whoever is listed comes whole.
  const auto reply = sp::parse_response(*snapshot);
  ASSERT_TRUE(reply) << snapshot->substr(0, 200);
  const auto* listed = std::get_if<sp::response::Snapshot>(&*reply);
  ASSERT_NE(listed, nullptr);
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
