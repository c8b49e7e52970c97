/*
 * Checks the parameter table and its conversions. It covers how ids map to bypass, continuous and
 * switch rows, conversion between the host's normalised range and plain values, display texts and
 * their parsing, descriptor lists, and consistency across every row. Id 0 is bypass, ids from 1 up
 * to FIRST_SWITCH_ID are continuous rows at index id minus 1, and the ids from there up to
 * PARAM_COUNT are switches at index id minus FIRST_SWITCH_ID.
 */
#include "tarrow_plugin/params.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace tp = tarrow_plugin;

namespace {

// Finds a key's host id by scanning continuous rows and then switch rows; a missing key records a
// test failure and returns 0, the bypass id, so the caller keeps running.
std::uint32_t id_of(std::string_view key) {
  for (std::uint32_t id = 1; id < tp::FIRST_SWITCH_ID; ++id) {
    if (tp::continuous_spec(id - 1).key == key) return id;
  }
  for (std::uint32_t id = tp::FIRST_SWITCH_ID; id < tp::PARAM_COUNT; ++id) {
    if (tp::switch_spec(id - tp::FIRST_SWITCH_ID).key == key) return id;
  }
  ADD_FAILURE() << "no parameter " << key;
  return 0;
}

// Dereferences param_kind without a check, so it is only for keys that exist.
tp::ParamClass cls(std::string_view key) { return *tp::param_kind(id_of(key)); }

TEST(Params, Classification) {
  EXPECT_EQ(tp::param_kind(0)->kind, tp::ParamKind::Bypass);
  EXPECT_EQ(tp::param_kind(1)->kind, tp::ParamKind::Continuous);
  // Id 63 is the last continuous row, at index 62, and id 64 starts the switches.
  EXPECT_EQ(tp::param_kind(63)->index, 62u);
  EXPECT_EQ(tp::param_kind(64)->kind, tp::ParamKind::Switch);
  // Id 84, at index 20, is the last switch, making 21 switches in all.
  EXPECT_EQ(tp::param_kind(84)->index, 20u);
  EXPECT_FALSE(tp::param_kind(85).has_value());
  EXPECT_FALSE(tp::param_kind(UINT32_MAX).has_value());
  EXPECT_EQ(id_of("eq.band3"), 44u);
  EXPECT_EQ(id_of("tuner.mute"), 84u);
}

TEST(Params, NormalizedToPlain) {
  struct Case {
    std::string_view key;
    double x;
    double plain;
  };
  // Transpose spans -12 to 12 in whole steps: 0.52 gives -12 + 0.52 × 24 = 0.48, which rounds to
  // 0, while 0.53 gives 0.72, which rounds to 1. Inputs outside 0 to 1 clamp to the ends, switches
  // turn on at 0.5, and NaN falls to the minimum.
  const Case cases[] = {
      {"transpose", 0.52, 0.0},  {"transpose", 0.53, 1.0},   {"transpose", 1.7, 12.0},
      {"transpose", -3.0, -12.0}, {"gate.on", 0.5, 1.0},     {"gate.on", 0.4999, 0.0},
      {"dly.division", 0.5, 3.0}, {"input", 0.5, 0.0},       {"output", 0.0, -24.0},
      {"input", std::numeric_limits<double>::quiet_NaN(), -24.0},
  };
  for (const auto& c : cases) {
    const auto k = cls(c.key);
    EXPECT_EQ(tp::normalized_to_plain(k.kind, k.index, c.x), c.plain) << c.key << " " << c.x;
  }
  // Bypass turns on at 0.7, just like a switch.
  EXPECT_EQ(tp::normalized_to_plain(tp::ParamKind::Bypass, 0, 0.7), 1.0);
}

TEST(Params, PlainToNormalized) {
  const auto doubler = cls("doubler");
  // doubler's plain 6 normalises to 6/40 computed in float, then widened to double.
  EXPECT_EQ(tp::plain_to_normalized(doubler.kind, doubler.index, 6.0f), static_cast<double>(6.0f / 40.0f));
  const auto pan = cls("metro.pan");
  // Plain values beyond the range clamp to 0 or 1, and on a switch 0.5 counts as on.
  EXPECT_EQ(tp::plain_to_normalized(pan.kind, pan.index, 5.0f), 1.0);
  EXPECT_EQ(tp::plain_to_normalized(pan.kind, pan.index, -1.0f), 0.0);
  EXPECT_EQ(tp::plain_to_normalized(tp::ParamKind::Switch, 3, 0.5f), 1.0);
}

TEST(Params, ValueTexts) {
  struct Case {
    std::string_view key;
    double v;
    std::string text;
  };
  // Each row sets its own unit and decimals: dB with one decimal, ms with two, and bare numbers
  // with one or three. Labelled stepped rows show their label with the value clamped, so -3 on
  // mic1.model gives its lowest label. NaN on input shows its minimum, -24.0 dB. -0.004 shows as
  // 0.00 with no minus sign, while -0.006 keeps its sign.
  const Case cases[] = {
      {"gate", -75.5, "-75.5 dB"},   {"doubler", 6.0, "6.00 ms"},     {"amp.gain", 6.2, "6.2"},
      {"sat.mix", 0.55, "0.550"},    {"input", -0.04, "0.0 dB"},      {"transpose", 3.0, "3 st"},
      {"transpose", -12.0, "-12 st"}, {"dly.division", 3.0, "1/4."},  {"sat.mode", 7.0, "Squash"},
      {"metro.pan", -0.004, "0.00"}, {"metro.pan", -0.006, "-0.01"}, {"gate.on", 1.0, "On"},
      {"gate.on", 0.2, "Off"},       {"mic1.model", -3.0, "Dynamic 57"},
      {"input", std::numeric_limits<double>::quiet_NaN(), "-24.0 dB"},
      {"sat.mode", std::numeric_limits<double>::quiet_NaN(), "Warmth"},
      // Values whose rounding lands on zero only in single precision.
      {"metro.pan", static_cast<double>(-0.005f), "0.00"},
      {"metro.pan", -0.0049999999, "0.00"},
  };
  for (const auto& c : cases) {
    const auto k = cls(c.key);
    EXPECT_EQ(tp::value_text(k.kind, k.index, c.v), c.text) << c.key << " " << c.v;
  }
  // Bypass texts follow the switch texts.
  EXPECT_EQ(tp::value_text(tp::ParamKind::Bypass, 0, 1.0), "On");
}

TEST(Params, ParseValueText) {
  struct Case {
    std::string_view key;
    std::string text;
    std::optional<double> value;
  };
  // Parsing trims spaces and accepts the unit with or without a space. It clamps to the range, as
  // -100 dB becoming -60 shows, and matches labels. On stepped rows it drops the fraction, so 2.6
  // gives 2. Signs, leading dots and exponents are accepted, while NaN, infinity, hex and
  // incomplete numbers are refused. Overflowing exponents clamp like any other out-of-range value,
  // and switch words ignore case but yes is refused.
  const Case cases[] = {
      {"mic2.level", "  -4.4 dB ", -4.4},
      {"mic2.level", "-4.4dB", -4.4},
      {"mic2.level", "-100 dB", -60.0},
      {"mic2.level", "loud", std::nullopt},
      {"mic2.level", "-4.4 DB", std::nullopt},  // the unit is case-sensitive
      {"rev.mode", "shimmer", 1.0},
      {"rev.mode", "2", 2.0},
      {"rev.mode", "2.6", 2.0},
      {"dly.division", "1/8t", 5.0},
      {"input", "+3", 3.0},
      {"input", ".5", 0.5},
      {"input", "1e1", 10.0},
      {"input", "1e999", 24.0},
      {"input", "-1e-999", 0.0},
      {"input", "nan", std::nullopt},
      {"input", "inf", std::nullopt},
      {"input", "0x10", std::nullopt},
      {"input", "1e", std::nullopt},
      {"input", ".", std::nullopt},
      {"input", "", std::nullopt},
      {"gate.on", "ON", 1.0},
      {"gate.on", " true", 1.0},
      {"gate.on", "0", 0.0},
      {"gate.on", "Off", 0.0},
      {"gate.on", "yes", std::nullopt},
      {"gate.on", "", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto k = cls(c.key);
    EXPECT_EQ(tp::parse_value_text(k.kind, k.index, c.text), c.value) << c.key << " '" << c.text << "'";
  }
}

TEST(Params, DescriptorListsAndDefaults) {
  // Descriptor lists run over a half-open range of row indices, so switches 17 and 18 pair their
  // keys with ids 81 and 82, which is index plus 64.
  const auto switches = tp::switch_descriptor_list(17, 19);
  ASSERT_EQ(switches.size(), 2u);
  EXPECT_EQ(switches[0], (std::pair<std::string_view, std::uint32_t>{"dly.pingpong", 81}));
  EXPECT_EQ(switches[1], (std::pair<std::string_view, std::uint32_t>{"dly.sync", 82}));
  EXPECT_EQ(tp::switch_descriptor_list(0, 21).size(), 21u);
  // An empty or reversed range gives an empty list.
  EXPECT_TRUE(tp::param_descriptor_list(5, 5).empty());
  EXPECT_TRUE(tp::param_descriptor_list(9, 3).empty());
  const auto params = tp::param_descriptor_list(0, 63);
  ASSERT_EQ(params.size(), 63u);
  // Continuous lists pair each key with its id, index plus 1, so index 62 is id 63.
  EXPECT_EQ(params.back(), (std::pair<std::string_view, std::uint32_t>{"metro.pan", 63}));
  // PARAM_KEYS is indexed by store position, so 21 is amp.gain, which is host id 22.
  EXPECT_EQ(tp::PARAM_KEYS[21], "amp.gain");
  EXPECT_EQ(tp::default_plain(tp::ParamKind::Switch, 20), 0.0f);  // tuner.mute: a fresh instance is heard
  EXPECT_EQ(tp::default_plain(tp::ParamKind::Switch, 17), 0.0f);  // dly.pingpong
  // control_name takes a store position too, so 21 gives amp.gain's display name.
  EXPECT_EQ(tp::control_name(21), "Amp Gain");
}

// For every continuous row, the default must lie within the range, a labelled row must have one
// label per whole step with a step of 1, and the default must survive conversion to normalised and
// back within 1e-5.
TEST(Params, EveryRowIsConsistent) {
  for (std::size_t i = 0; i < tp::kContinuousCount; ++i) {
    const auto& row = tp::continuous_spec(i);
    EXPECT_LE(row.min, row.default_value) << row.key;
    EXPECT_LE(row.default_value, row.max) << row.key;
    if (!row.labels.empty()) {
      EXPECT_EQ(row.labels.size(), static_cast<std::size_t>(row.max - row.min) + 1) << row.key;
      EXPECT_EQ(row.step, 1.0f) << row.key;
    }
    // The default survives a trip through the host's normalised range.
    const double x = tp::plain_to_normalized(tp::ParamKind::Continuous, i, row.default_value);
    EXPECT_NEAR(tp::normalized_to_plain(tp::ParamKind::Continuous, i, x), row.default_value, 1e-5) << row.key;
  }
}

}  // namespace
