#pragma once

// A registry whose snapshot is large, and peers that ask for it and never
// read: the scenario of the service's output bound.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.hpp"
#include "lines.hpp"
#include "service_proto/framing.hpp"

namespace service_e2e {

// A project id of nearly a whole line, as its JSON text: each instance that
// carries it adds about 1 MiB to every snapshot.
inline std::string line_sized_project() {
  return "\"" + std::string(service_proto::kMaxLineBytes - 400, 'p') + "\"";
}

// Registers i100, i101, ... each on a connection of its own (which reads its
// reply), with `project` as project id.
inline std::vector<Client> register_large_instances(std::uint16_t port, int count, const std::string& project) {
  std::vector<Client> instances;
  for (int k = 0; k < count; ++k) {
    instances.emplace_back(port);
    instances.back().send_line(R"({"cmd":"register","protocol":1,"instance":"i)" + std::to_string(100 + k) +
                               R"(","context":{"product":"quillon-tarrow","project_id":)" + project +
                               R"(},"abilities":[]})");
    EXPECT_EQ(line_or_fail(instances.back(), 30s), kRegistered);
  }
  return instances;
}

// Connections that each ask for a snapshot and never read.
inline std::vector<Client> unread_snapshot_askers(std::uint16_t port, int count) {
  std::vector<Client> peers;
  for (int k = 0; k < count; ++k) {
    peers.emplace_back(port);
    peers.back().send_line(kSnapshot);
  }
  return peers;
}

}  // namespace service_e2e
