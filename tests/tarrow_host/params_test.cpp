// The 85 parameters as a host sees them through the params extension:
// descriptions, value texts, text parsing and flushes.
#include <cstring>
#include <string>

#include "tarrow_instance.hpp"

namespace tarrow_host {
namespace {

using namespace clap_abi;

// Fixture with one fresh TarrowInstance per test; SetUp stops the test at once if the instance did
// not come up, so no case below runs against a plugin that failed to start.
class ParamsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(tarrow.ok()); }

  // Asks the plugin for the display text of id at a normalized value, with nullopt when the call
  // reports failure. The buffer is first filled with 'x' rather than zeros, so the text only ends
  // where the plugin itself wrote a terminator.
  std::optional<std::string> to_text(std::uint32_t id, double normalized) const {
    char buffer[256];
    std::memset(buffer, 'x', sizeof buffer);
    if (!tarrow.params().value_to_text(tarrow.plugin(), id, normalized, buffer, sizeof buffer)) return std::nullopt;
    return std::string(buffer);
  }
  // Parses text for id through the plugin; -7.0 lies outside 0..1, and the value is only returned
  // when text_to_value reports success.
  std::optional<double> from_text(std::uint32_t id, const char* text) const {
    double v = -7.0;
    if (!tarrow.params().text_to_value(tarrow.plugin(), id, text, &v)) return std::nullopt;
    return v;
  }

  TarrowInstance tarrow;
};

TEST_F(ParamsTest, CountAndDescriptions) {
  ASSERT_EQ(tarrow.params().count(tarrow.plugin()), kParamCount);
  struct Case {
    std::uint32_t index;
    const char* name;
    const char* module;
    double default_value;
    std::uint32_t flags;
  };
  constexpr std::uint32_t kAuto = CLAP_PARAM_IS_AUTOMATABLE;
  constexpr std::uint32_t kSteppedEnum = CLAP_PARAM_IS_STEPPED | CLAP_PARAM_IS_ENUM;
  // Sampled rows: every parameter reports the range 0..1 and a normalized default, e.g. Gate's
  // -75.5 dB maps to (-75.5 + 96) / 96 ≈ 0.214. Switches are stepped enums, and Bypass also
  // carries the bypass flag.
  const Case cases[] = {
      {0, "Bypass", "", 0.0, kSteppedEnum | CLAP_PARAM_IS_BYPASS | kAuto},
      {1, "Input", "", 0.5, kAuto},
      {2, "Gate", "", static_cast<double>((-75.5f + 96.0f) / 96.0f), kAuto},
      // Enumerations keep the host's 0..1 range, so the host must not treat
      // them as integers: not stepped and not enum at the host.
      {3, "Transpose", "", 0.5, kAuto},
      {4, "Doubler", "", static_cast<double>(6.0f / 40.0f), kAuto},
      {7, "Saturator Character", "Saturator", 0.0, kAuto},
      {20, "Chorus Feedback", "Chorus", static_cast<double>(0.2f), kAuto},
      {29, "Mic 1 Mic", "Mic 1", 0.0, kAuto},
      {34, "Mic 2 Mic", "Mic 2", static_cast<double>(2.0f / 5.0f), kAuto},
      {56, "Delay Division", "Delay", static_cast<double>(2.0f / 6.0f), kAuto},
      {63, "Metronome Pan", "Metronome", 0.5, kAuto},
      {64, "Gate On", "Gate", 1.0, kSteppedEnum | kAuto},
      {65, "Doubler On", "Doubler", 0.0, kSteppedEnum | kAuto},
      {81, "Delay Ping-Pong", "Delay", 0.0, kSteppedEnum | kAuto},
      {82, "Delay Sync", "Delay", 1.0, kSteppedEnum | kAuto},
      {84, "Tuner Mute", "Tuner", 0.0, kSteppedEnum | kAuto},
  };
  for (const auto& c : cases) {
    clap_param_info info{};
    ASSERT_TRUE(tarrow.params().get_info(tarrow.plugin(), c.index, &info)) << c.index;
    EXPECT_EQ(info.id, c.index);
    EXPECT_STREQ(info.name, c.name) << c.index;
    EXPECT_STREQ(info.module, c.module) << c.index;
    EXPECT_EQ(info.min_value, 0.0) << c.index;
    EXPECT_EQ(info.max_value, 1.0) << c.index;
    EXPECT_EQ(info.default_value, c.default_value) << c.index;
    EXPECT_EQ(info.flags, c.flags) << c.index;
  }
  clap_param_info info{};
  // Ids run 0..84, so 85 is the first index past the end and get_info must refuse it.
  EXPECT_FALSE(tarrow.params().get_info(tarrow.plugin(), 85, &info));
}

TEST_F(ParamsTest, EveryDefaultIsTheFreshValue) {
  for (std::uint32_t i = 0; i < kParamCount; ++i) {
    clap_param_info info{};
    ASSERT_TRUE(tarrow.params().get_info(tarrow.plugin(), i, &info));
    // Exact equality: right after construction the store must hold the very default that get_info
    // reports for each id.
    EXPECT_EQ(tarrow.value(info.id), info.default_value) << info.name;
  }
  double v = 0;
  // get_value refuses id 85 just as get_info does.
  EXPECT_FALSE(tarrow.params().get_value(tarrow.plugin(), 85, &v));
}

TEST_F(ParamsTest, ValueTexts) {
  struct Case {
    std::uint32_t id;
    double normalized;
    const char* text;
  };
  // Switches and Bypass read On from 0.5 upward, so 0.4999 is Off. Values outside 0..1 print the
  // end of the range: Transpose at 1.7 gives 12 st and at -3.0 gives -12 st. Transpose at 0.625 is
  // 0.625 * 24 - 12 = 3 st.
  const Case cases[] = {
      {0, 0.7, "On"},
      {0, 0.2, "Off"},
      {1, 0.5, "0.0 dB"},
      {2, (96.0 - 75.5) / 96.0, "-75.5 dB"},
      {4, 0.15, "6.00 ms"},
      {22, 0.62, "6.2"},
      {6, 0.55, "0.550"},
      // -0.04 dB rounds to zero and is written without a sign.
      {1, 23.96 / 48.0, "0.0 dB"},
      {63, 0.498, "0.00"},
      {63, 0.497, "-0.01"},
      {33, 0.4999, "0.00"},
      {32, 59.96 / 72.0, "0.0 dB"},
      {3, 0.52, "0 st"},
      {3, 0.53, "1 st"},
      {3, 1.7, "12 st"},
      {3, -3.0, "-12 st"},
      {3, 0.625, "3 st"},
      {56, 0.5, "1/4."},
      {7, 1.0, "Squash"},
      {29, 0.6, "Condenser 87"},
      {61, 0.5, "Shimmer"},
      {64, 0.5, "On"},
      {64, 0.4999, "Off"},
      {84, 1.0, "On"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_text(c.id, c.normalized), std::optional<std::string>(c.text)) << c.id << " at " << c.normalized;
  }
  // An id past the end gives no text rather than a placeholder.
  EXPECT_EQ(to_text(85, 0.5), std::nullopt);
  // A host's non-finite value has no text.
  EXPECT_EQ(to_text(1, std::nan("")), std::nullopt);
  EXPECT_EQ(to_text(5, HUGE_VAL), std::nullopt);
  EXPECT_EQ(to_text(64, -HUGE_VAL), std::nullopt);
}

TEST_F(ParamsTest, ValueTextIsCutToTheHostsBuffer) {
  char buffer[5];
  std::memset(buffer, 'x', sizeof buffer);
  // A 5-byte buffer fits four characters and a terminator, so "Condenser 87" must come back as
  // "Cond". A plugin that refuses the short buffer also passes, since the checks only run on
  // success.
  if (tarrow.params().value_to_text(tarrow.plugin(), 29, 0.6, buffer, sizeof buffer)) {
    EXPECT_EQ(buffer[4], '\0');
    EXPECT_EQ(std::string(buffer), "Cond");
  }
}

TEST_F(ParamsTest, TextParsing) {
  struct Case {
    std::uint32_t id;
    const char* text;
    std::optional<double> normalized;
  };
  // Mic level maps -60..+12 dB onto 0..1, so -4.4 dB gives (-4.4 + 60) / 72 ≈ 0.772. It is
  // computed in float, like the expected values below.
  const auto mic_level = [](float db) { return static_cast<double>((db + 60.0f) / 72.0f); };
  // These are accepted: surrounding spaces, no space before dB, exponents and a leading plus.
  // Values outside the range clamp, even 1e999. These are refused: a lowercase "db", words for
  // non-finite numbers, hex, a decimal comma, a bare exponent and a doubled sign. Choice names,
  // "ST" and on/off words match in any case, and a number for a choice parameter clamps at the
  // last choice.
  const Case cases[] = {
      {37, "  -4.4 dB ", mic_level(-4.4f)},
      {37, "-4.4dB", mic_level(-4.4f)},
      {37, "-100 dB", 0.0},
      {37, "-4.4e0 dB", mic_level(-4.4f)},
      {37, "+12", 1.0},
      {37, "loud", std::nullopt},
      {37, "", std::nullopt},
      {37, "dB", std::nullopt},
      {37, "-4.4 db", std::nullopt},
      {37, "nan", std::nullopt},
      {37, "NaN dB", std::nullopt},
      {37, "inf", std::nullopt},
      {37, "-infinity", std::nullopt},
      {37, "0x10", std::nullopt},
      {37, "1,5", std::nullopt},
      {37, "1e", std::nullopt},
      {37, "--1", std::nullopt},
      {37, "1e999", 1.0},
      {37, "-1e999", 0.0},
      {5, "-12 dB", 0.25},
      {61, "shimmer", 0.5},
      {61, "2", 1.0},
      {61, "2.6", 1.0},
      {56, "1/8t", static_cast<double>(5.0f / 6.0f)},
      {3, "-12 ST", 0.0},
      {29, "ribbon 121", static_cast<double>(2.0f / 5.0f)},
      {64, "ON", 1.0},
      {64, " true", 1.0},
      {64, "0", 0.0},
      {64, "Off", 0.0},
      {64, "yes", std::nullopt},
      {64, "", std::nullopt},
      {0, "on", 1.0},
      {85, "1", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = from_text(c.id, c.text);
    // Presence is compared first, so a wrong accept or reject is reported for its row before any
    // number is compared. The tolerance of 1e-7 covers expected values built in float.
    ASSERT_EQ(got.has_value(), c.normalized.has_value()) << c.id << " '" << c.text << "'";
    if (got) {
      EXPECT_NEAR(*got, *c.normalized, 1e-7) << c.id << " '" << c.text << "'";
    }
  }
}

TEST_F(ParamsTest, TextToValueNeverWritesTheStore) {
  const auto before = tarrow.values();
  EXPECT_TRUE(from_text(22, "9.0").has_value());
  EXPECT_TRUE(from_text(0, "on").has_value());
  // Parsing only hands back a value, so the store after two successful parses must equal the
  // snapshot.
  EXPECT_EQ(tarrow.values(), before);
}

// Outside processing, each event writes its id's stored value. Out-of-range values clamp, so Gate
// at 1.3 becomes 1.0. Switches and bypass snap to 0 or 1 at 0.5. The unknown id 85 is dropped, and
// the gesture event changes nothing.
TEST_F(ParamsTest, FlushStoresPlainValuesFromTheRows) {
  clap_test_host::InputEventList events;
  events.param_value(0, 22, 0.75);   // amp.gain 7.5
  events.param_value(0, 7, 0.25);    // sat.mode 0.5 -> 1
  events.param_value(0, 2, 1.3);     // gate clamped to 0 dB
  events.param_value(0, 85, 0.5);    // not a parameter
  events.param_value(0, 0, 0.5);     // bypass on
  events.param_value(0, 66, 0.49);   // amp.on off
  clap_event_param_gesture gesture{};
  gesture.header.size = sizeof gesture;
  gesture.header.type = CLAP_EVENT_PARAM_GESTURE_BEGIN;
  gesture.param_id = 1;
  events.add(gesture);
  const auto before = tarrow.values();
  tarrow.flush(events);
  auto expected = before;
  expected[22] = 0.75;
  expected[7] = 0.5;
  expected[2] = 1.0;
  expected[0] = 1.0;
  expected[66] = 0.0;
  EXPECT_EQ(tarrow.values(), expected);
  // Stored values read back as texts: 0.75 on the 0..10 gain is 7.5, and the stepped saturator's
  // 0.5 reads Iron.
  EXPECT_EQ(to_text(22, tarrow.value(22)), "7.5");
  EXPECT_EQ(to_text(7, tarrow.value(7)), "Iron");
}

// NaN and infinite automation for four ids must all be dropped. The store stays equal to the
// snapshot, every value stays finite within 0..1, and the saved document contains neither nan nor
// inf.
TEST_F(ParamsTest, NonFiniteAutomationNeverReachesTheStore) {
  clap_test_host::InputEventList events;
  events.param_value(0, 1, std::nan(""));
  events.param_value(0, 5, HUGE_VAL);
  events.param_value(0, 32, -HUGE_VAL);
  events.param_value(0, 64, std::nan(""));
  const auto before = tarrow.values();
  tarrow.flush(events);
  EXPECT_EQ(tarrow.values(), before);
  for (std::uint32_t id = 0; id < kParamCount; ++id) {
    const double v = tarrow.value(id);
    EXPECT_TRUE(std::isfinite(v) && v >= 0.0 && v <= 1.0) << id << " " << v;
  }
  const auto saved = tarrow.save();
  ASSERT_TRUE(saved.has_value());
  const auto text = text_of(*saved);
  EXPECT_EQ(text.find("nan"), std::string::npos) << text;
  EXPECT_EQ(text.find("inf"), std::string::npos) << text;
}

}  // namespace
}  // namespace tarrow_host
