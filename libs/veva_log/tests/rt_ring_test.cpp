#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/testing/eventually.hpp"
#include "platform/thread_name.hpp"
#include "veva_log/rt.hpp"
#include "veva_log/sink.hpp"

namespace veva_log::rt {
namespace {

// Drained records as "[rt] seq=..." messages, in order.
std::vector<CapturedRecord> drain_records(RtLogRing& ring) {
  ScopedLogCapture capture;
  ring.drain();
  return capture.records();
}

TEST(RtLogRing, CutsTargetsAndMessagesToTheirFields) {
  struct Case {
    std::string target;
    std::string message;
    std::string stored_target;
    std::string stored_message;
  };
  const std::string two_byte_at_256 = std::string(255, 'm') + "\xC3\xA9";
  const Case cases[] = {
      {"t", std::string(300, 'a'), "t", std::string(256, 'a')},
      {"t", two_byte_at_256, "t", std::string(255, 'm')},
      {std::string(120, 'g'), "x", std::string(96, 'g'), "x"},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    RtLogRing ring;
    ring.push(Level::Warn, c.target, c.message);
    const auto records = drain_records(ring);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0], (CapturedRecord{Level::Warn, c.stored_target, "[rt] seq=0 " + c.stored_message}));
  }
}

TEST(RtLogRing, OverflowIsReportedAsDroppedAndSkipped) {
  RtLogRing ring;
  for (int i = 0; i < 5000; ++i) ring.push(Level::Info, "veva_clap_adapter::abi", "n=" + std::to_string(i));
  const auto records = drain_records(ring);
  ASSERT_EQ(records.size(), 1u + 4096u);
  EXPECT_EQ(records[0], (CapturedRecord{Level::Warn, "veva_log::rt", "[rt] dropped=904 skipped=904"}));
  EXPECT_EQ(records[1].message, "[rt] seq=904 n=904");
  EXPECT_EQ(records.back().message, "[rt] seq=4999 n=4999");
  EXPECT_EQ(ring.read_index(), 5000u);

  // Accounting restarts from zero: the next drain has nothing to report.
  ring.push(Level::Info, "t", "after");
  const auto next = drain_records(ring);
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].message, "[rt] seq=5000 after");
}

TEST(RtLogRing, UnknownLevelsAreReloggedAsDebug) {
  RtLogRing ring;
  ring.push(static_cast<Level>(0), "t", "zero");
  ring.push(static_cast<Level>(9), "t", "nine");
  ring.push(Level::Trace, "t", "trace");
  const auto records = drain_records(ring);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].level, Level::Debug);
  EXPECT_EQ(records[1].level, Level::Debug);
  EXPECT_EQ(records[2].level, Level::Trace);
}

TEST(RtLogRing, InvalidUtf8IsReplacedByAMarker) {
  RtLogRing ring;
  ring.push(Level::Error, "bad\xFF", "ok");
  ring.push(Level::Error, "ok", "bad\xFF");
  const auto records = drain_records(ring);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0], (CapturedRecord{Level::Error, "<invalid utf8>", "[rt] seq=0 ok"}));
  EXPECT_EQ(records[1], (CapturedRecord{Level::Error, "ok", "[rt] seq=1 <invalid utf8>"}));
}

TEST(RtLogRing, DrainStopsAtARecordStillBeingWritten) {
  RtLogRing ring;
  ring.push(Level::Info, "t", "first");
  ring.push(Level::Info, "t", "second");
  ring.push(Level::Info, "t", "third");
  ring.begin_write_for_test(1);  // a writer is in the middle of slot 1
  auto records = drain_records(ring);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, "[rt] seq=0 first");
  EXPECT_EQ(ring.read_index(), 1u);
}

// A writer preempted for a whole lap of the ring, before it claimed its slot
// (`pause` = before_claim) or in the middle of its record (mid_record): the
// 4096 pushes made meanwhile bring a later index to the same slot. Whichever
// of the two gets the slot, every index is delivered once or reported, the
// read index reaches the write index, and the newer record is never replaced
// by the older one.
TEST(RtLogRing, WriterPreemptedForALapNeverLosesTheReadPosition) {
  struct Case {
    const char* name;
    bool mid_record;
    std::string first_report;   // the drain after the lap
    std::string second_report;  // what that drain found lost while reading
    std::uint64_t delivered_from, delivered_to;  // seq range delivered
  };
  const Case cases[] = {
      // The late writer finds index 4096 in its slot and gives up; 4096 is
      // delivered, index 0 was overtaken (skipped) and its writer dropped.
      {"before claim", false, "[rt] dropped=2 skipped=1", "", 1, 4096},
      // The late writer keeps its slot; index 4096 finds it busy and gives
      // up, so the drain reports it lost and carries on.
      {"mid record", true, "[rt] dropped=1 skipped=1", "[rt] dropped=0 skipped=1", 1, 4095},
  };
  for (const Case& c : cases) {
    RtLogRing ring;
    struct Lap {
      RtLogRing* ring;
      static void run(void* self) {
        auto& lap = *static_cast<Lap*>(self);
        for (int i = 1; i <= 4096; ++i) lap.ring->push(Level::Info, "t", "n=" + std::to_string(i));
      }
    } lap{&ring};
    const RtLogRing::Pause pause{&Lap::run, &lap};
    ring.push_interrupted_for_test(Level::Info, "late", "stale", c.mid_record ? nullptr : &pause,
                                   c.mid_record ? &pause : nullptr);
    ASSERT_EQ(ring.write_index(), 4097u) << c.name;

    const auto records = drain_records(ring);
    ASSERT_EQ(records.size(), 1 + c.delivered_to - c.delivered_from + 1) << c.name;
    EXPECT_EQ(records[0].message, c.first_report) << c.name;
    for (std::uint64_t k = c.delivered_from; k <= c.delivered_to; ++k) {
      const auto& r = records[1 + k - c.delivered_from];
      ASSERT_EQ(r.message, fmt::format("[rt] seq={} n={}", k, k)) << c.name;
      ASSERT_EQ(r.target, "t") << c.name;
    }
    EXPECT_EQ(ring.read_index(), 4097u) << c.name;

    // The next drain reports what the first found lost, then carries on.
    ring.push(Level::Info, "t", "after");
    const auto next = drain_records(ring);
    std::vector<std::string> messages;
    for (const auto& r : next) messages.push_back(r.message);
    std::vector<std::string> want;
    if (!c.second_report.empty()) want.push_back(c.second_report);
    want.push_back("[rt] seq=4097 after");
    EXPECT_EQ(messages, want) << c.name;
    EXPECT_EQ(ring.read_index(), 4098u) << c.name;
  }
}

// A drain that runs while a writer is stopped in the middle of its record
// stops there, and delivers it whole once the writer is done.
TEST(RtLogRing, DrainDuringAnInterruptedRecordWaitsForIt) {
  RtLogRing ring;
  ring.push(Level::Info, "t", "first");
  struct Drain {
    RtLogRing* ring;
    std::vector<CapturedRecord> seen;
    static void run(void* self) {
      auto& d = *static_cast<Drain*>(self);
      d.seen = drain_records(*d.ring);
    }
  } drain{&ring, {}};
  const RtLogRing::Pause pause{&Drain::run, &drain};
  ring.push_interrupted_for_test(Level::Warn, "t", "second", nullptr, &pause);
  ASSERT_EQ(drain.seen.size(), 1u);
  EXPECT_EQ(drain.seen[0].message, "[rt] seq=0 first");
  EXPECT_EQ(ring.read_index(), 1u);
  const auto rest = drain_records(ring);
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0], (CapturedRecord{Level::Warn, "t", "[rt] seq=1 second"}));
}

TEST(RtLogPushf, FormatsIntoTheRecordAndCutsOnCharacters) {
  ScopedLogCapture capture;
  rt_log_pushf(Level::Warn, "veva_clap_adapter::abi", "plugin.reset: {} id={}", "busy", 42u);
  rt_log_pushf(Level::Warn, "t", "{}{}", std::string(255, 'z'), "\xE2\x82\xAC");  // euro sign crosses 256
  rt_log_drain();
  const auto messages = capture.messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], "[rt] seq=0 plugin.reset: busy id=42");
  EXPECT_EQ(messages[1], "[rt] seq=1 " + std::string(255, 'z'));
}

int count_threads_named(const std::string& name) {
  const auto names = platform::process_thread_names();
  return static_cast<int>(std::count(names.begin(), names.end(), name));
}

#ifdef _WIN32
const std::string kDrainThread = "veva-rt-log-drain";  // thread descriptions keep the whole name
#else
const std::string kDrainThread = "veva-rt-log-dra";  // Linux keeps 15 bytes
#endif

TEST(RtLogDrainThread, DeliversPeriodicallyAndStopsWhenAsked) {
  ScopedLogCapture capture;
  start_rt_log_drain(std::chrono::milliseconds(10));
  start_rt_log_drain(std::chrono::milliseconds(10));  // already running: no second thread
  // The thread names itself once it runs.
  for (int i = 0; i < 2500 && count_threads_named(kDrainThread) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(count_threads_named(kDrainThread), 1);
  rt_log_push(Level::Info, "t", "through the thread");
  for (int i = 0; i < 2500 && capture.messages().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(capture.messages(), std::vector<std::string>{"[rt] seq=0 through the thread"});

  stop_rt_log_drain();
  EXPECT_FALSE(rt_log_drain_running());
  // Joined; the system may still list a joined thread for a moment.
  EXPECT_TRUE(platform::testing::eventually([] { return count_threads_named(kDrainThread) == 0; }))
      << count_threads_named(kDrainThread);

  // A push just before the stop is still delivered by the final drain.
  start_rt_log_drain(std::chrono::hours(1));
  rt_log_push(Level::Info, "t", "last words");
  stop_rt_log_drain();
  EXPECT_EQ(capture.messages().back(), "[rt] seq=1 last words");

  resume_rt_log_drain();  // it was running before the stop
  EXPECT_TRUE(rt_log_drain_running());
  stop_rt_log_drain();
}

}  // namespace
}  // namespace veva_log::rt
