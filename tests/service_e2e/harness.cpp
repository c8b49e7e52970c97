#include <gtest/gtest.h>

#include <stdexcept>

#include "harness.hpp"

namespace service_e2e {

ServiceProcess ServiceProcess::on_free_port(int max_files, std::uint64_t max_address_bytes) {
  // Another program may take the port between our probe and the bind; try a
  // few ports before giving up.
  for (int attempt = 0; attempt < 5; ++attempt) {
    const std::uint16_t port = free_port();
    ServiceProcess service({"127.0.0.1:" + std::to_string(port)}, std::nullopt, max_files, max_address_bytes);
    service.port_ = port;
    const auto line = service.console_line(10s);
    if (line && *line == "ostrel-audio-service listening on 127.0.0.1:" + std::to_string(port)) return service;
  }
  throw std::runtime_error("the service did not start");
}

std::string line_or_fail(Client& client, Ms timeout) {
  auto line = client.read_line(timeout);
  EXPECT_TRUE(line) << "no line from the service";
  return line.value_or("");
}

}  // namespace service_e2e
