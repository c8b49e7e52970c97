// Deactivation while an ability reads a reference from slow storage: the
// room (and with it the client) is dropped, and the drop must return within
// a second whatever the ability is doing, like a drop while the room itself
// stalls. The room here is a loopback listener of the test's own; the slow
// storage is the reading's question hook, which waits before every chunk.

#include "tarrow_plugin/room/room.hpp"

#include <asio.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/os_info.hpp"
#include "platform/socket.hpp"
#include "platform/testing/eventually.hpp"
#include "platform/testing/timed_reset.hpp"
#include "platform/testing/wait_readable.hpp"
#include "platform/utf16.hpp"

namespace tp = tarrow_plugin;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using asio::ip::tcp;

namespace {

constexpr float kRate = 16000.0f;

std::vector<float> sine(std::size_t n) {
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i) {
    x[i] = 0.3f * std::sin(2.0f * std::numbers::pi_v<float> * 220.0f * static_cast<float>(i) / kRate);
  }
  return x;
}

// 16-bit mono RIFF/WAVE at kRate.
void write_wav(const std::filesystem::path& path, const std::vector<float>& samples) {
  std::string b = "RIFF____WAVEfmt ";
  auto u16 = [&b](std::uint32_t v) { b.push_back(static_cast<char>(v & 0xff)), b.push_back(static_cast<char>(v >> 8)); };
  auto u32 = [&](std::uint32_t v) { u16(v & 0xffff), u16(v >> 16); };
  const auto rate = static_cast<std::uint32_t>(kRate);
  u32(16), u16(1), u16(1), u32(rate), u32(rate * 2), u16(2), u16(16);
  b += "data";
  u32(static_cast<std::uint32_t>(samples.size() * 2));
  for (float x : samples) u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(x * 32767.0f))));
  std::ofstream(path, std::ios::binary) << b;
}

// What arrives on `socket` until the peer closes it or `timeout` passes;
// nothing when it was not closed by then.
std::optional<std::string> rest_until_closed(tcp::socket& socket, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  std::string got;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 || !platform::testing::wait_readable(socket.native_handle(), left)) return std::nullopt;
    char chunk[4096];
    std::error_code ec;
    const std::size_t n = socket.read_some(asio::buffer(chunk), ec);
    if (ec || n == 0) return got;
    got.append(chunk, n);
  }
}

TEST(RoomDrop, ReturnsPromptlyWhileAnAbilityReadsASlowReference) {
  ASSERT_TRUE(platform::start_sockets());
  const auto dir = std::filesystem::temp_directory_path() /
                   ("room_drop_" + std::to_string(platform::process_id()));
  std::filesystem::create_directories(dir);
  // 2 s of audio, 64,044 bytes, read 256 bytes at a time with 20 ms before
  // each: the whole read would take five seconds.
  const auto reference = dir / "slow.wav";
  write_wav(reference, sine(32000));
  constexpr int kChunks = 251;

  for (const std::string ability : {"signature", "match_reference"}) {
    SCOPED_TRACE(ability);
    asio::io_context io;
    const tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
    tcp::acceptor acceptor(io, loopback);

    auto questions = std::make_shared<std::atomic<int>>(0);
    tp::RoomOptions options;
    options.address = "127.0.0.1:" + std::to_string(acceptor.local_endpoint().port());
    options.client.retry_pause = 200ms;
    options.reading.chunk_bytes = 256;
    options.reading.on_question = [questions] {
      questions->fetch_add(1);
      std::this_thread::sleep_for(20ms);
    };
    auto room = tp::start_room(std::make_shared<tp::ParamStore>(), kRate, options);
    room->capture->push(sine(32000));  // match_reference wants a second of playing

    ASSERT_TRUE(platform::testing::wait_readable(acceptor.native_handle(), 5000ms));
    tcp::socket socket(io);
    acceptor.accept(socket);
    const std::string invoke = R"({"cmd":"invoke","id":7,"instance":"x","ability":")" + ability +
                               R"(","args":{"reference":)" +
                               tp::room::Value(platform::path_to_utf8(reference)).dump() + "}}\n";
    asio::write(socket, asio::buffer(invoke));
    // Well into the read, far from its end.
    ASSERT_TRUE(platform::testing::eventually([&] { return questions->load() >= 3; }));

    const auto took = platform::testing::timed_reset(room, "the room");
    RecordProperty("drop_us_" + ability,
                   std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(took).count()));
    EXPECT_LT(took, 1s);
    EXPECT_LT(questions->load(), kChunks) << "the read went on to its end";
    // The connection is closed and the given-up ability sent nothing.
    const auto rest = rest_until_closed(socket, 5000ms);
    ASSERT_TRUE(rest) << "the connection stayed open";
    EXPECT_EQ(rest->find(R"("id":7)"), std::string::npos) << *rest;
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

}  // namespace
