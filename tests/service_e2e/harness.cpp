/*
 * Test helpers built on ServiceProcess and Client: starting the service on a loopback port with
 * retries, reading a line the test requires, registering a client, listing instances over a
 * separate observer connection, and taking the id out of a forwarded invoke line. Failures go
 * through gtest expectations, so a test keeps running and sees an empty string or list instead of
 * stopping.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "harness.hpp"
#include "lines.hpp"
#include "service_proto/coding.hpp"

namespace service_e2e {

ServiceProcess ServiceProcess::on_free_port(int max_files, std::uint64_t max_address_bytes) {
  // Another program may take the port between our probe and the bind; try a
  // few ports before giving up.
  for (int attempt = 0; attempt < 5; ++attempt) {
    const std::uint16_t port = free_port();
    ServiceProcess service({"127.0.0.1:" + std::to_string(port)}, std::nullopt, max_files, max_address_bytes);
    // The constructor does not record the port, so it is set here before the listening line is
    // checked.
    service.port_ = port;
    const auto line = service.console_line(10s);
    // Only the exact listening line for this port counts; any other line or a silent child drops
    // `service`, whose destructor kills it, and the next port is tried.
    if (line && *line == "ostrel-audio-service listening on 127.0.0.1:" + std::to_string(port)) return service;
  }
  throw std::runtime_error("the service did not start");
}

std::string line_or_fail(Client& client, Ms timeout) {
  auto line = client.read_line(timeout);
  EXPECT_TRUE(line) << "no line from the service";
  // An empty string makes the caller's comparison fail visibly rather than crash on an empty
  // optional.
  return line.value_or("");
}

Client registered_client(std::uint16_t port, const std::string& name, const std::string& abilities) {
  Client c(port);
  c.send_line(register_line(name, abilities));
  EXPECT_EQ(line_or_fail(c), kRegistered);
  return c;
}

std::vector<std::string> listed_instances(std::uint16_t port) {
  namespace sp = service_proto;
  Client observer(port);
  observer.send_line(kSnapshot);
  const auto reply = sp::parse_response(line_or_fail(observer));
  std::vector<std::string> names;
  // A reply that does not parse or is not a snapshot yields an empty list.
  if (const auto* snapshot = reply ? std::get_if<sp::response::Snapshot>(&*reply) : nullptr)
    for (const auto& summary : snapshot->instances) names.push_back(summary.instance);
  return names;
}

std::string forwarded_id(const std::string& line) {
  const std::string head = R"({"cmd":"invoke","id":)";
  EXPECT_EQ(line.rfind(head, 0), 0u) << line.substr(0, 120);
  // Takes the text between the prefix and the next comma: for
  // {"cmd":"invoke","id":42,"instance":...} it returns "42"; with no comma, npos makes substr
  // return the rest of the line.
  return line.substr(head.size(), line.find(',', head.size()) - head.size());
}

}  // namespace service_e2e
