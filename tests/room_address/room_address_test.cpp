// Tests never reach a room they did not start. ctest gives every test process
// a room address of the tests' own (cmake/QuillonTargets.cmake); these check
// that it arrives in the process (natively and through Wine), that nothing
// answers on it, and that the plug-in, activated in the test host, leaves the
// default address alone.

#include <asio.hpp>
#include <gtest/gtest.h>
#include <unistd.h>

#ifdef _WIN32
#include <winsock2.h>
#endif

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/env.hpp"
#include "platform/socket.hpp"
#include "platform/testing/wait_readable.hpp"
#include "platform/utf16.hpp"
#include "service_proto/client.hpp"
#include "tarrow_instance.hpp"

namespace {

namespace sp = service_proto;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using asio::ip::tcp;

constexpr std::uint16_t kDefaultPort = 7421;

std::string bind_variable() { return std::string(sp::kServiceBindVariable); }

using platform::testing::wait_readable;

// A listening socket of this test on 127.0.0.1 that never accepts on its own:
// the kernel completes a room client's connect, and the connection waits here
// until the test looks.
class Listener {
 public:
  // Binds `port` (0: any free one). It never shares a port: a port that
  // another socket holds is refused (SO_REUSEADDR is not set, and on Windows
  // the bind is exclusive), so a running service keeps its address.
  bool open(std::uint16_t port, std::error_code& ec) {
    EXPECT_TRUE(platform::start_sockets());
    acceptor_.open(tcp::v4(), ec);
    if (ec) return false;
#ifdef _WIN32
    const BOOL on = TRUE;
    ::setsockopt(acceptor_.native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
                 sizeof on);
#endif
    acceptor_.bind(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
    if (!ec) acceptor_.listen(16, ec);
    if (ec) {
      std::error_code ignored;
      acceptor_.close(ignored);
      return false;
    }
    return true;
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }

  bool connection_waiting(std::chrono::milliseconds timeout = 0ms) {
    return wait_readable(acceptor_.native_handle(), timeout);
  }

  // The first line of every connection waiting now (an empty text for one
  // that sent nothing within `timeout`).
  std::vector<std::string> first_lines(std::chrono::milliseconds timeout = 2000ms) {
    std::vector<std::string> lines;
    while (connection_waiting()) {
      tcp::socket socket(io_);
      std::error_code ec;
      acceptor_.accept(socket, ec);
      if (ec) break;
      std::string text;
      const auto deadline = Clock::now() + timeout;
      while (text.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left <= 0ms || !wait_readable(socket.native_handle(), left)) break;
        char chunk[4096];
        const std::size_t n = socket.read_some(asio::buffer(chunk), ec);
        if (ec || n == 0) break;
        text.append(chunk, n);
      }
      lines.push_back(text.substr(0, text.find('\n')));
    }
    return lines;
  }

 private:
  asio::io_context io_;
  tcp::acceptor acceptor_{io_};
};

class RoomAddress : public ::testing::Test {
 protected:
  void SetUp() override {
    // The product's log and meter files go to a folder of this test's.
    dir_ = std::filesystem::temp_directory_path() / ("room-address-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    ASSERT_TRUE(platform::set_env_var("LOCALAPPDATA", platform::path_to_utf8(dir_)));
    ASSERT_TRUE(platform::set_env_var("VEVA_LOG_DIR", platform::path_to_utf8(dir_ / "logs")));
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // One instance loaded, activated and playing a test signal until `done`
  // holds or `limit` has passed since its activation, then deactivated
  // (which stops its room client and joins its threads) and unloaded. How
  // long after the activation `done` held; nothing on time-out.
  static std::optional<std::chrono::milliseconds> play_until(const std::function<bool()>& done,
                                                             std::chrono::milliseconds limit) {
    tarrow_host::TarrowInstance tarrow;
    EXPECT_TRUE(tarrow.ok());
    if (!tarrow.ok()) return std::nullopt;
    const std::vector<std::vector<float>> input{tarrow_host::test_signal(512), tarrow_host::test_signal(512)};
    const auto start = Clock::now();
    EXPECT_TRUE(tarrow.activate(48000.0, 512));
    std::optional<std::chrono::milliseconds> met;
    while (Clock::now() - start < limit) {
      if (done()) {
        met = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        break;
      }
      tarrow.process(input, 2);
    }
    tarrow.deactivate();
    return met;
  }

  std::filesystem::path dir_;
};

// What ctest gives every test process: a loopback address that is not the
// default one, and on which nothing answers, so that a room client started by
// a test is refused at once and only waits for its next attempt.
TEST_F(RoomAddress, EveryTestProcessHasALoopbackAddressOnWhichNothingAnswers) {
  const auto address = platform::env_var_utf8(bind_variable());
  ASSERT_TRUE(address) << bind_variable() << " is not set: run the tests through ctest";
  EXPECT_EQ(*address, QUILLON_TEST_ROOM_ADDRESS);
  EXPECT_NE(*address, sp::DEFAULT_SERVICE_ADDR);
  const auto colon = address->rfind(':');
  ASSERT_NE(colon, std::string::npos) << *address;
  std::error_code ec;
  const auto host = asio::ip::make_address(address->substr(0, colon), ec);
  ASSERT_FALSE(ec) << *address;
  EXPECT_TRUE(host.is_loopback()) << *address;
  EXPECT_NE(address->substr(colon + 1), std::to_string(kDefaultPort));

  platform::Waker waker;
  const platform::TcpStream stream = platform::TcpStream::connect(*address, 5000ms, waker, ec);
  EXPECT_FALSE(stream.is_open());
  EXPECT_TRUE(ec);
  EXPECT_NE(ec, std::errc::timed_out) << "a connect to the tests' room address must be refused at once";
}

// A plug-in activated with the address ctest gave never connects to the
// default address: a listener there sees no connection from this process.
// The listener is only opened when the address is free, so a room service of
// the user's is never disturbed; and a control run, pointed at a listener of
// the test's own, shows that the same activation does reach the address it
// is given.
TEST_F(RoomAddress, AnActivatedPlugInLeavesTheDefaultAddressAlone) {
  const auto given = platform::env_var_utf8(bind_variable());
  ASSERT_TRUE(given) << bind_variable() << " is not set: run the tests through ctest";

  Listener control;
  std::error_code ec;
  ASSERT_TRUE(control.open(0, ec)) << ec.message();
  ASSERT_TRUE(platform::set_env_var(bind_variable(), control.address()));
  // The first line is read while the instance still plays: a connection
  // is waiting as soon as the client's connect returns, and a deactivation
  // right then would close it before its register is written.
  std::vector<std::string> control_lines;
  const auto connected_after = play_until(
      [&] {
        if (!control.connection_waiting()) return false;
        control_lines = control.first_lines();
        return true;
      },
      10s);
  ASSERT_TRUE(platform::set_env_var(bind_variable(), *given));
  ASSERT_TRUE(connected_after) << "the control run never connected to " << control.address();
  ASSERT_EQ(control_lines.size(), 1u);
  EXPECT_EQ(control_lines[0].rfind(R"({"cmd":"register")", 0), 0u) << control_lines[0];

  Listener room;
  if (!room.open(kDefaultPort, ec)) {
    GTEST_SKIP() << "127.0.0.1:7421 is in use on this machine (a room service?), so this test leaves it alone: "
                 << ec.message();
  }
  // This run plays four times as long as the control needed to connect
  // (and at least a second), unless it connects here first.
  const auto limit = std::max<std::chrono::milliseconds>(1s, 4 * *connected_after);
  std::cout << "the control connected " << connected_after->count() << " ms after its activation; this run plays "
            << limit.count() << " ms\n";
  play_until([&] { return room.connection_waiting(); }, limit);
  // Deactivation joined the room client: whatever it connected to, it has.
  const std::string own_instance = R"("instance":"quillon-tarrow-)" + std::to_string(::getpid()) + "-";
  for (const auto& line : room.first_lines()) {
    // Another process's instance (a host of the user's that found the
    // default address open for a moment) is not this test's fault; a
    // connection that says nothing cannot be told apart, so it counts.
    EXPECT_FALSE(line.empty()) << "a connection to 127.0.0.1:7421 that sent no line";
    EXPECT_EQ(line.find(own_instance), std::string::npos) << "this process's plug-in reached 127.0.0.1:7421: " << line;
  }
}

}  // namespace
