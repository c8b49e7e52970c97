// The socket layer's own promises that the room client relies on without
// showing them: the socket library starts once whichever threads ask first,
// and a shutdown or a wake-up from another thread ends a read or a write
// blocked on the same stream (Winsock gives no such promise for its own
// waits).

#include "platform/socket.hpp"

#include <asio.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;

TEST(Sockets, StartOnceFromManyThreadsAtOnce) {
  constexpr int kThreads = 8;
  std::atomic<bool> go{false};
  std::atomic<int> started{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      if (platform::start_sockets()) started.fetch_add(1);
    });
  }
  go.store(true);
  for (auto& t : threads) t.join();
  EXPECT_EQ(started.load(), kThreads);
  // And the library is usable: a wake-up socket opens and wakes.
  platform::Waker waker;
  ASSERT_TRUE(waker.ok());
  EXPECT_FALSE(waker.woken());
  waker.wake();
  EXPECT_TRUE(waker.woken());
  EXPECT_TRUE(waker.sleep_for(10s));  // at once, and it stays woken
}

TEST(Sockets, ShutdownOrWakeFromAnotherThreadEndsABlockedReadOrWrite) {
  enum class Blocked { Reading, Writing };
  enum class EndedBy { Shutdown, Wake };
  for (const Blocked blocked : {Blocked::Reading, Blocked::Writing}) {
    for (const EndedBy ended_by : {EndedBy::Shutdown, EndedBy::Wake}) {
      const std::string which = std::to_string(static_cast<int>(blocked)) + "/" +
                                std::to_string(static_cast<int>(ended_by));
      ASSERT_TRUE(platform::start_sockets());
      asio::io_context io;
      tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
      platform::Waker waker;
      std::error_code ec;
      platform::TcpStream stream = platform::TcpStream::connect(
          "127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()), 5s, waker, ec);
      ASSERT_FALSE(ec) << ec.message();
      tcp::socket peer(io);
      acceptor.accept(peer);  // sends nothing and reads nothing

      auto outcome = std::async(std::launch::async, [&]() -> std::error_code {
        if (blocked == Blocked::Reading) {
          char buffer[64];
          std::error_code read_ec;
          const std::size_t n = stream.read_some(buffer, waker, read_ec);
          return read_ec ? read_ec : (n == 0 ? std::error_code() : std::make_error_code(std::errc::io_error));
        }
        // Until the socket's and the peer's buffers are full, then blocked.
        const std::string chunk(1 << 20, 'x');
        for (;;) {
          if (auto send_ec = stream.send_all(chunk, waker)) return send_ec;
        }
      });
      EXPECT_EQ(outcome.wait_for(300ms), std::future_status::timeout) << which;
      if (ended_by == EndedBy::Shutdown) {
        stream.shutdown();
      } else {
        waker.wake();
      }
      ASSERT_EQ(outcome.wait_for(3s), std::future_status::ready) << which;
      const std::error_code result = outcome.get();
      if (ended_by == EndedBy::Wake) {
        EXPECT_EQ(result, std::errc::operation_canceled) << which << ": " << result.message();
      } else if (blocked == Blocked::Reading) {
        // A read ends as at the end of the stream; a write fails.
        EXPECT_FALSE(result) << which << ": " << result.message();
      } else {
        EXPECT_TRUE(result) << which;
      }
    }
  }
}

}  // namespace
