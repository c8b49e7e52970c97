// Many writers and one drain on the ring at once: every record is either
// delivered whole or accounted for as dropped/skipped, and nothing torn ever
// comes out. Run under the tsan preset as well.
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>
#include <vector>

#include "veva_log/rt.hpp"
#include "veva_log/sink.hpp"

namespace veva_log::rt {
namespace {

TEST(RtLogRingStress, ConcurrentWritersWithADrain) {
  constexpr int kWriters = 4;
  constexpr int kPerWriter = 20000;
  RtLogRing ring;
  ScopedLogCapture capture;
  std::atomic<bool> done{false};

  std::thread drainer([&] {
    while (!done.load()) {
      ring.drain();
      std::this_thread::yield();
    }
    ring.drain();
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&ring, w] {
      // Each message repeats its writer's letter so that a torn copy (bytes
      // of two records) would show as mixed letters.
      const std::string body(40 + w * 50, static_cast<char>('a' + w));
      for (int i = 0; i < kPerWriter; ++i) ring.push(Level::Info, "stress", body);
    });
  }
  for (auto& t : writers) t.join();
  done.store(true);
  drainer.join();

  std::uint64_t delivered = 0;
  std::uint64_t lost = 0;
  const std::regex report(R"(\[rt\] dropped=(\d+) skipped=(\d+))");
  for (const auto& r : capture.records()) {
    std::smatch m;
    if (r.target == "veva_log::rt" && std::regex_match(r.message, m, report)) {
      lost += std::stoull(m[2]);
      continue;
    }
    ++delivered;
    const auto space = r.message.find(' ', 5);
    ASSERT_NE(space, std::string::npos);
    const std::string body = r.message.substr(space + 1);
    ASSERT_FALSE(body.empty());
    EXPECT_EQ(body.find_first_not_of(body[0]), std::string::npos) << "torn record: " << r.message;
    EXPECT_EQ(body.size(), 40u + static_cast<std::size_t>(body[0] - 'a') * 50u);
  }
  // Every index is delivered once or counted as skipped: the read index only
  // moves forward, and a record overwritten while read is retried or skipped.
  EXPECT_EQ(delivered + lost, std::uint64_t{kWriters} * kPerWriter);
  EXPECT_EQ(ring.read_index(), std::uint64_t{kWriters} * kPerWriter);
  EXPECT_GT(delivered, 0u);
}

// Hosts init and deinit the library from their main thread while audio
// threads keep pushing: starting and stopping the drain thread must be safe
// against both.
TEST(RtLogRingStress, DrainThreadStartsAndStopsUnderPushes) {
  ScopedLogCapture capture;
  std::atomic<bool> done{false};
  std::vector<std::thread> writers;
  for (int w = 0; w < 3; ++w) {
    writers.emplace_back([&] {
      while (!done.load()) rt_log_push(Level::Info, "stress", "tick");
    });
  }
  for (int round = 0; round < 50; ++round) {
    start_rt_log_drain(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    stop_rt_log_drain();
    EXPECT_FALSE(rt_log_drain_running());
  }
  done.store(true);
  for (auto& t : writers) t.join();
  EXPECT_FALSE(capture.records().empty());
}

}  // namespace
}  // namespace veva_log::rt
