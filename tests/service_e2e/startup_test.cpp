/*
 * Starts the service as a separate process with an address from the command line, the environment,
 * or both, and checks the first console line it writes. Successful starts are confirmed by
 * connecting a client to the port. Failed starts must also exit with code 1 and write nothing to
 * standard output.
 */
#include <gtest/gtest.h>

#ifdef _WIN32
#include <asio.hpp>
#endif

#include "harness.hpp"

namespace service_e2e {
namespace {

// The system's description of a port in use, as the service reports it.
std::string address_in_use_text() {
#ifdef _WIN32
  // On Windows the expected text is asio's own message for address_in_use, so it matches what the
  // service prints there; elsewhere the fixed text is used.
  return asio::error_code(asio::error::address_in_use).message();
#else
  return "Address already in use";
#endif
}

TEST(Startup, ArgumentWinsOverEnvironment) {
  const auto port = free_port();
  const std::string address = "127.0.0.1:" + std::to_string(port);
  // The environment names port 1, so if it won, the console line would show another address and
  // the client could not connect.
  ServiceProcess service({address}, "127.0.0.1:1");
  EXPECT_EQ(service.console_line(), "ostrel-audio-service listening on " + address);
  Client client(port);  // really listening there
}

TEST(Startup, EnvironmentWhenNoArgument) {
  const auto port = free_port();
  const std::string address = "localhost:" + std::to_string(port);
  // With no arguments the environment address is used, and the host form "localhost" is kept in
  // the message as given.
  ServiceProcess service({}, address);
  // The text as chosen, not the address that was bound.
  EXPECT_EQ(service.console_line(), "ostrel-audio-service listening on " + address);
  Client client(port);
}

TEST(Startup, Ipv6LoopbackLiteral) {
  const auto port = free_port();
  const std::string address = "[::1]:" + std::to_string(port);
  ServiceProcess service({address});
  const auto line = service.console_line();
  ASSERT_TRUE(line);
  // Machines without IPv6 loopback fail to bind here, so the test is skipped rather than failed.
  if (line->find("could not bind") != std::string::npos) GTEST_SKIP() << "no IPv6 loopback here: " << *line;
  EXPECT_EQ(*line, "ostrel-audio-service listening on " + address);
}

// Every failed start writes one line and exits with code 1; nothing reaches
// standard output.
TEST(Startup, BindFailures) {
  // This service must stay alive through the whole loop so that the busy_address case finds its
  // port taken.
  const auto busy = ServiceProcess::on_free_port();
  const std::string busy_address = busy.address();
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> env;
    std::string line;
  };
  // std::nullopt leaves the variable unset, while "" sets it empty, which yields an empty address
  // in the message. The "a\nb" case expects the newline escaped, so the failure stays on one line.
  const Case cases[] = {
      // No authentication: anything but loopback is refused.
      {{"0.0.0.0:7421"}, std::nullopt,
       "ostrel-audio-service: could not bind 0.0.0.0:7421: 0.0.0.0 is not a loopback address; the service only "
       "listens on loopback"},
      {{"[::]:7421"}, std::nullopt,
       "ostrel-audio-service: could not bind [::]:7421: :: is not a loopback address; the service only listens on "
       "loopback"},
      {{}, "", "ostrel-audio-service: could not bind : invalid socket address"},
      {{"127.0.0.1"}, std::nullopt, "ostrel-audio-service: could not bind 127.0.0.1: invalid socket address"},
      {{"127.0.0.1:70000"}, std::nullopt, "ostrel-audio-service: could not bind 127.0.0.1:70000: invalid socket address"},
      {{busy_address}, std::nullopt, "ostrel-audio-service: could not bind " + busy_address + ": " + address_in_use_text()},
      {{"a\nb"}, std::nullopt, "ostrel-audio-service: could not bind a\\nb: invalid socket address"},
  };
  for (const auto& c : cases) {
    // Each case starts its own process, and that process must exit.
    ServiceProcess service(c.args, c.env);
    EXPECT_EQ(service.console_line(), c.line);
    EXPECT_EQ(service.wait_exit(), 1);
    EXPECT_EQ(service.drain_stdout(), "");
  }
}

}  // namespace
}  // namespace service_e2e
