// Many writers and one drain on the ring at once: every record is either
// delivered whole or accounted for as dropped/skipped, and nothing torn ever
// comes out. Run under the tsan preset as well.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <regex>
#include <thread>
#include <vector>

#include "veva_log/rt.hpp"
#include "veva_log/sink.hpp"

namespace veva_log::rt {
namespace {

TEST(RtLogRingStress, ConcurrentWritersWithADrain) {
  // More writers than cores, so that writers really are preempted, some of
  // them mid-record (sleeping there) or between taking an index and claiming
  // its slot (yielding there), while the ring laps under them.
  const int writers_count = static_cast<int>(std::max(8u, 2 * std::thread::hardware_concurrency()));
  constexpr int kPerWriter = 8000;
  RtLogRing ring;
  ScopedLogCapture capture;
  std::atomic<bool> done{false};

  std::thread drainer([&] {
    while (!done.load()) {
      ring.drain();
      std::this_thread::yield();
    }
    ring.drain();
    ring.drain();  // reports what the one before found lost while reading
  });
  const RtLogRing::Pause nap{[](void*) { std::this_thread::sleep_for(std::chrono::microseconds(200)); }, nullptr};
  const RtLogRing::Pause yield{[](void*) { std::this_thread::yield(); }, nullptr};
  std::vector<std::thread> writers;
  for (int w = 0; w < writers_count; ++w) {
    writers.emplace_back([&ring, &nap, &yield, w] {
      // Each message repeats its writer's letter so that a torn copy (bytes
      // of two records) would show as mixed letters.
      const std::string body(40 + (w % 4) * 50, static_cast<char>('a' + w % 26));
      for (int i = 0; i < kPerWriter; ++i) {
        if (i % 97 == 0) {
          ring.push_interrupted_for_test(Level::Info, "stress", body, nullptr, &nap);
        } else if (i % 89 == 0) {
          ring.push_interrupted_for_test(Level::Info, "stress", body, &yield, nullptr);
        } else {
          ring.push(Level::Info, "stress", body);
        }
      }
    });
  }
  for (auto& t : writers) t.join();
  done.store(true);
  drainer.join();

  const auto total = static_cast<std::uint64_t>(writers_count) * kPerWriter;
  std::uint64_t delivered = 0;
  std::uint64_t lost = 0;
  std::vector<bool> seen(total, false);
  const std::regex report(R"(\[rt\] dropped=(\d+) skipped=(\d+))");
  const std::regex record(R"(\[rt\] seq=(\d+) (.*))");
  for (const auto& r : capture.records()) {
    std::smatch m;
    if (r.target == "veva_log::rt" && std::regex_match(r.message, m, report)) {
      lost += std::stoull(m[2]);
      continue;
    }
    ++delivered;
    ASSERT_TRUE(std::regex_match(r.message, m, record)) << r.message;
    const std::uint64_t seq = std::stoull(m[1]);
    ASSERT_LT(seq, total);
    EXPECT_FALSE(seen[seq]) << "delivered twice: " << seq;
    seen[seq] = true;
    const std::string body = m[2];
    ASSERT_FALSE(body.empty());
    EXPECT_EQ(body.find_first_not_of(body[0]), std::string::npos) << "torn record: " << r.message;
    EXPECT_EQ(body.size(), 40u + static_cast<std::size_t>((body[0] - 'a') % 4) * 50u);
  }
  // Every index is delivered once or reported as skipped, and the read index
  // caught up with the writers: nothing is left stuck behind a slot.
  EXPECT_EQ(delivered + lost, total);
  EXPECT_EQ(ring.read_index(), total);
  EXPECT_GT(delivered, 0u);
  RecordProperty("writers", writers_count);
  RecordProperty("delivered", static_cast<int>(delivered));
  RecordProperty("skipped", static_cast<int>(lost));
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
