/*
 * Checks ParamStore on its own: the defaults of a fresh store, writes by host id through set_plain
 * with clamping and refusal of non-finite values, and a snapshot taken with snapshot_values and
 * applied again with apply_values. Host ids are one above store positions, so id 22 writes
 * position 21.
 */
#include "tarrow_plugin/param_store.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace tp = tarrow_plugin;

namespace {

TEST(ParamStore, FreshStoreHoldsTheDefaults) {
  tp::ParamStore store;
  EXPECT_FLOAT_EQ(*store.normalized(30), 0.3);  // mic1.position
  EXPECT_EQ(*store.normalized(28), 0.5);        // amp.master: 5 of 0..10
  EXPECT_EQ(*store.normalized(64), 1.0);        // gate.on
  EXPECT_EQ(*store.normalized(0), 0.0);         // bypass
  // Id 85 is past the last parameter and has no value.
  EXPECT_FALSE(store.normalized(85).has_value());
  EXPECT_EQ(store.value(4), -9.0f);  // output
  // Sample rate and block size start at zero, and the store starts inactive.
  EXPECT_EQ(store.sample_rate(), 0.0f);
  EXPECT_EQ(store.block_size(), 0u);
  EXPECT_FALSE(store.active());
}

TEST(ParamStore, SetPlainClampsAndRefusesNonFinite) {
  tp::ParamStore store;
  // 30 is beyond amp.gain's range, so it is clamped to 10, and 10 is both returned and stored.
  EXPECT_EQ(store.set_plain(22, 30.0), 10.0f);  // amp.gain
  EXPECT_EQ(store.value(21), 10.0f);
  // set_plain takes plain values: on a switch, 0.4 comes out as off, and on bypass, 0.9 turns it
  // on.
  EXPECT_EQ(store.set_plain(70, 0.4), 0.0f);
  EXPECT_EQ(store.set_plain(0, 0.9), 1.0f);
  EXPECT_TRUE(store.bypass());
  // Non-finite values return nothing, and the previous 10 is kept.
  EXPECT_FALSE(store.set_plain(22, std::numeric_limits<double>::quiet_NaN()).has_value());
  EXPECT_FALSE(store.set_plain(22, std::numeric_limits<double>::infinity()).has_value());
  EXPECT_EQ(store.value(21), 10.0f);
  EXPECT_FALSE(store.set_plain(85, 1.0).has_value());
}

TEST(ParamStore, SnapshotAndApplyRoundTrip) {
  tp::ParamStore a;
  a.set_plain(22, 7.5);
  a.set_plain(81, 1.0);
  a.set_bypass(true);
  // The snapshot's values array is indexed by store position, so id 22 is values[21], while bypass
  // is a separate flag.
  tp::ParamValues snap = tp::snapshot_values(a);
  EXPECT_EQ(snap.values[21], 7.5f);
  EXPECT_TRUE(snap.bypass);

  tp::ParamStore b;
  snap.values[0] = 99.0f;                                      // input clamps to 24
  snap.values[70] = 0.4f;                                      // a switch below 0.5 is off
  snap.values[1] = std::numeric_limits<float>::quiet_NaN();   // gate keeps its value
  // apply_values clamps each entry and skips non-finite ones instead of refusing the whole
  // snapshot.
  tp::apply_values(b, snap);
  EXPECT_EQ(b.value(0), 24.0f);
  EXPECT_EQ(b.value(70), 0.0f);
  EXPECT_EQ(b.value(1), -75.5f);
  EXPECT_EQ(b.value(21), 7.5f);
  // Id 81, written on a at position 80, came through the snapshot.
  EXPECT_EQ(b.value(80), 1.0f);
  EXPECT_TRUE(b.bypass());
}

}  // namespace
