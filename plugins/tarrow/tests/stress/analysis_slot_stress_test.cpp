#include "tarrow_plugin/track_analysis.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace tp = tarrow_plugin;

namespace {

// Readers never see a record mixed from two publishes.
TEST(AnalysisSlotStress, ReadersSeeWholeRecords) {
  tp::AnalysisSlot slot;
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::atomic<int> reads{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        if (auto r = tp::read_analysis(slot)) {
          ++reads;
          const float expect = static_cast<float>(r->revision % 1000);
          for (float b : r->bands_db) {
            if (r->revision != 0 && b != expect) ++torn;
          }
          if (r->revision != 0 && r->lufs != expect) ++torn;
        }
      }
    });
  }
  // The readers first: on a busy machine an optimised writer can finish
  // before a reader thread has even started.
  const auto started = std::chrono::steady_clock::now();
  while (reads.load() == 0 && std::chrono::steady_clock::now() - started < std::chrono::seconds(30)) {
    std::this_thread::yield();
  }
  for (std::uint64_t rev = 1; rev <= 200000; ++rev) {
    tp::TrackAnalysis rec;
    rec.revision = rev;
    rec.bands_db.fill(static_cast<float>(rev % 1000));
    rec.lufs = static_cast<float>(rev % 1000);
    tp::publish_analysis(slot, rec);
  }
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(slot.sequence(), 400000u);
}

}  // namespace
