/*
 * Checks how the capture ring is sized from rate and seconds, that it copies in time order across
 * wrap-around, that its snapshot is measured, and that a freshly started room holds the default
 * analysis.
 */
#include "tarrow_plugin/capture_ring.hpp"
#include "tarrow_plugin/room/room.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace tp = tarrow_plugin;

namespace {

TEST(CaptureRing, Lengths) {
  struct Case {
    float rate, seconds;
    std::size_t length;
    std::uint32_t stored_rate;
  };
  // Capacity is rate × seconds, e.g. 48000 × 6 = 288000. A negative or NaN rate gives no storage
  // and a stored rate of 0. A fractional rate is stored truncated (44100.5 → 44100) even when zero
  // seconds leave no room.
  const Case cases[] = {{48000.0f, 6.0f, 288000, 48000},
                        {-1.0f, 6.0f, 0, 0},
                        {std::numeric_limits<float>::quiet_NaN(), 6.0f, 0, 0},
                        {44100.5f, 0.0f, 0, 44100}};
  for (const auto& c : cases) {
    tp::CaptureRing ring(c.rate, c.seconds);
    EXPECT_EQ(ring.capacity(), c.length);
    EXPECT_EQ(ring.sample_rate(), c.stored_rate);
  }
}

TEST(CaptureRing, CopiesInTimeOrderBeforeAndAfterWrapping) {
  tp::CaptureRing ring(4.0f, 1.0f);
  const std::vector<float> a = {1, 2, 3};
  ring.push(a);
  EXPECT_EQ(ring.copy(), (std::vector<float>{1, 2, 3}));
  const std::vector<float> b = {4, 5, 6};
  ring.push(b);
  // With capacity 4, pushing 1 to 6 keeps the newest four, while count goes on totalling every
  // sample pushed.
  EXPECT_EQ(ring.copy(), (std::vector<float>{3, 4, 5, 6}));
  EXPECT_EQ(ring.count(), 6u);
  // A zero-capacity ring accepts pushes but keeps and counts nothing.
  tp::CaptureRing empty(0.0f, 6.0f);
  empty.push(a);
  EXPECT_TRUE(empty.copy().empty());
  EXPECT_EQ(empty.count(), 0u);
}

TEST(CaptureRing, SnapshotIsMeasured) {
  tp::CaptureRing ring(1000.0f, 1.0f);
  std::vector<float> x(1000, 0.5f);
  x[3] = std::numeric_limits<float>::infinity();
  ring.push(x);
  const auto snap = tp::capture_snapshot(ring);
  EXPECT_EQ(snap.samples.size(), 1000u);
  EXPECT_EQ(snap.sample_rate, 1000.0f);
  EXPECT_EQ(snap.analysis.revision, 1u);
  // The infinite sample must not raise the peak: 0.5 gives 20·log10(0.5) ≈ -6.02 dB.
  EXPECT_NEAR(snap.analysis.peak_db, -6.02f, 0.01f);
  EXPECT_EQ(snap.analysis.width, 0.0f);
}

TEST(Room, StartsWithTheDefaultAnalysis) {
  // No service at an empty address: every connection attempt fails at once.
  const tp::RoomOptions nowhere{std::string(), {}, {}};
  const auto room = tp::start_room(std::make_shared<tp::ParamStore>(), 48000.0f, nowhere);
  // The default capture is six seconds at the room's rate.
  EXPECT_EQ(room->capture->capacity(), 288000u);
  const auto a = tp::read_analysis(*room->analysis);
  ASSERT_TRUE(a);
  // Revision 0 and a -200 dB peak show that nothing has been measured yet.
  EXPECT_EQ(a->revision, 0u);
  EXPECT_EQ(a->peak_db, -200.0f);
  EXPECT_EQ(tp::start_room(std::make_shared<tp::ParamStore>(), 0.0f, nowhere)->capture->capacity(), 0u);
}

}  // namespace
