/*
 * Runs the room's abilities against a capture ring and a parameter store that each test builds
 * fresh. The fixture plays a synthetic plucked tone into the ring, writes reference WAV files to a
 * temporary folder for each test, and calls room::invoke_ability with a shared running flag. The
 * cases check the exact JSON text of answers, the wording and order of error messages,
 * reproducibility under a seed, and that a cleared running flag makes reference reads give up.
 * Free room functions such as propose_gain_stage, file_part and normalized_map are called
 * directly, without the fixture.
 */
#include "tarrow_plugin/room/abilities.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>

#include "platform/testing/error_texts.hpp"
#include "service_proto/coding.hpp"
#include "service_proto/wav.hpp"

namespace tp = tarrow_plugin;
namespace room = tarrow_plugin::room;
namespace sp = service_proto;
using platform::testing::missing_file_text;

using namespace std::string_literals;

namespace {

// Writes the value to text so that checks see the exact bytes, including member order and number
// form, not only value equality.
std::string text(const sp::Value& v) {
  std::string out;
  sp::write_value(out, v);
  return out;
}

// A plucked two-partial tone, amplitude below 1.
std::vector<float> guitar(std::size_t n, float rate, float gain = 1.0f) {
  std::vector<float> s(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Sample i sits at time i/rate. Because fmod(t, 1.0) wraps, the decay restarts every second,
    // so at t = 1.5 the envelope is exp(-0.15) and not exp(-0.45).
    const double t = static_cast<double>(i) / rate;
    s[i] = gain * static_cast<float>((0.5 * std::sin(2 * std::numbers::pi * 110 * t) + 0.25 * std::sin(2 * std::numbers::pi * 660 * t)) *
                                     std::exp(-0.3 * std::fmod(t, 1.0)));
  }
  return s;
}

// 16-bit mono RIFF/WAVE bytes.
void write_wav(const std::filesystem::path& path, const std::vector<float>& samples, std::uint32_t rate) {
  std::string b = "RIFF____WAVEfmt ";
  // u16 appends the low byte and then the high byte, and u32 appends its low half first, so every
  // field is little-endian as WAVE requires.
  auto u16 = [&b](std::uint32_t v) { b.push_back(static_cast<char>(v & 0xff)), b.push_back(static_cast<char>(v >> 8)); };
  auto u32 = [&](std::uint32_t v) { u16(v & 0xffff), u16(v >> 16); };
  // The fmt fields in order are chunk size 16, PCM format 1, one channel, sample rate, byte rate
  // rate*2, block align 2 and 16 bits per sample.
  u32(16), u16(1), u16(1), u32(rate), u32(rate * 2), u16(2), u16(16);
  b += "data";
  // Two bytes per sample: 32000 samples give 64000 data bytes, which with the 44-byte header make
  // the 64,044-byte files used below.
  u32(static_cast<std::uint32_t>(samples.size() * 2));
  // The cast through int16_t keeps the two's-complement bit pattern, so negative samples are
  // stored correctly in the unsigned byte pair.
  for (float x : samples) u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(x * 32767.0f))));
  // The temporary stream is flushed and closed at the end of this statement, so the file is
  // complete before wav() hands back its path.
  std::ofstream(path, std::ios::binary) << b;
}

class Abilities : public ::testing::Test {
 protected:
  static constexpr float kRate = 16000.0f;

  void SetUp() override {
    // The pid and the test name go into the folder name, so tests and concurrent runs never share
    // reference files.
    dir_ = std::filesystem::temp_directory_path() /
           ("abilities_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    state_.capture = std::make_shared<tp::CaptureRing>(kRate, 6.0f);
    state_.store = std::make_shared<tp::ParamStore>();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // At kRate, 16000 samples are one second of playing, which is the unit the capture-length
  // thresholds below are counted in.
  void play(std::size_t n, float gain = 1.0f) { state_.capture->push(guitar(n, kRate, gain)); }
  // Every call shares running_, so a test can clear it to make an ability behave as if its
  // instance had been deactivated.
  sp::AbilityAnswer invoke(std::string_view ability, const sp::Value& args = sp::Value::object()) {
    return room::invoke_ability(state_, ability, args, running_);
  }
  std::string wav(const std::string& name, const std::vector<float>& samples, std::uint32_t rate = 16000) {
    write_wav(dir_ / name, samples, rate);
    return (dir_ / name).string();
  }

  std::filesystem::path dir_;
  room::HandlerState state_;
  // Atomic because the ability reads it while a reading hook may clear it.
  std::atomic<bool> running_{true};
};

TEST_F(Abilities, DescribeRightAfterActivation) {
  const auto a = invoke("describe");
  ASSERT_TRUE(a.ok);
  // With an empty ring, both levels report -200.0 dBFS and the capture length reports 0.0 s.
  EXPECT_EQ(a.result["summary"], "pickup peaks -200.0 dBFS, floor -200.0 dBFS; 0.0 s in hand");
  EXPECT_EQ(a.result["product"], "quillon-tarrow");
  EXPECT_EQ(a.result["hears"]["revision"], 1u);
  const auto& params = a.result["params"];
  ASSERT_EQ(params.size(), 84u);
  // Bytewise key order: "Amp Bright" before "Amp Gain", "Mic 1 Mic" before "Mic 1 Mic Level".
  std::vector<std::string> keys;
  for (const auto& [k, v] : params.items()) keys.push_back(k);
  // Gives the position of a key, or keys.size() when it is absent, so a missing label fails the
  // ordering checks instead of passing them.
  auto at = [&keys](std::string_view k) { return std::find(keys.begin(), keys.end(), k) - keys.begin(); };
  EXPECT_LT(at("Amp Bright"), at("Amp Gain"));
  EXPECT_LT(at("Mic 1 Mic"), at("Mic 1 Mic Level"));
  EXPECT_EQ(params["Input"], 0.0);
  EXPECT_EQ(params["Delay Ping-Pong"], 0.0);
  EXPECT_EQ(params.count("Bypass"), 0u);
  // The written form: members in key order, f32 widened to doubles.
  EXPECT_EQ(text(a.result).rfind(R"({"hears":{"bands_db":[-200.0,)", 0), 0u);
}

TEST_F(Abilities, SummaryAndSuggestAgreeWithDescribe) {
  // 3 s of a 0.5 square wave: peak and floor both at -6.0 dBFS.
  std::vector<float> square(48000);
  // (i / 40) % 2 flips every 40 samples, giving a square wave of fixed magnitude 0.5. Its peak and
  // floor are therefore both 20*log10(0.5) ≈ -6.02 dBFS, and 48000 samples make 3 s.
  for (std::size_t i = 0; i < square.size(); ++i) square[i] = (i / 40) % 2 == 0 ? 0.5f : -0.5f;
  state_.capture->push(square);
  const auto d = invoke("describe");
  const auto g = invoke("gain_stage");
  const auto s = invoke("suggest");
  ASSERT_TRUE(d.ok && g.ok && s.ok);
  EXPECT_EQ(d.result["summary"], "pickup peaks -6.0 dBFS, floor -6.0 dBFS; 3.0 s in hand");
  // Reaching the -12 dBFS target from a -6.0206 peak takes -5.9794 dB of input.
  EXPECT_NEAR(g.result["would_change"]["Input"].get<double>(), -5.9794, 1e-3);
  // suggest pairs describe's answer as the observation with gain_stage's answer as the proposal,
  // and the two are compared byte for byte.
  EXPECT_EQ(text(s.result), text(sp::Value{{"observation", d.result}, {"proposal", g.result}}));
}

TEST(GainStage, Proposals) {
  struct Case {
    float duration, peak, clip, input;
    const char* json;
  };
  // Normalized Input maps -24..+24 dB onto 0..1: +8 → 32/48 ≈ 0.667, -9 → 15/48 = 0.3125 and +1.5
  // → 25.5/48 = 0.53125. A peak of -13 is only 1 dB off the target and proposes nothing. Under 1 s
  // of material, or a peak below -60 dBFS, counts as nothing played. Confidences are floats
  // widened to double, hence 0.6666666865348816.
  const Case cases[] = {
      {3.0f, -20.0f, 0.0f, 0.0f,
       R"({"ability":"gain_stage","confidence":0.6666666865348816,"expects":{"after":0.0,"before":8.0,)"
       R"("lower_is_better":true,"measure":"input_peak_error_db"},"normalized":{"Input":0.6666666865348816},)"
       R"("product":"quillon-tarrow","why":"pickup peaks at -20.0 dBFS (none clipped); +8.0 dB of input puts )"
       R"(them at -12","would_change":{"Input":8.0}})"},
      // The amplifier sees -3 + 4 = +1 dBFS: 13 dB too hot, so the input goes to -9.
      {3.0f, -3.0f, 0.0125f, 4.0f,
       R"({"ability":"gain_stage","confidence":0.8999999761581421,"expects":{"after":0.0,"before":13.0,)"
       R"("lower_is_better":true,"measure":"input_peak_error_db"},"normalized":{"Input":0.3125},)"
       R"("product":"quillon-tarrow","why":"pickup peaks at -3.0 dBFS (1.25% clipped); -13.0 dB of input puts )"
       R"(them at -12","would_change":{"Input":-9.0}})"},
      // Clamped at +24 dB; the text and the expectation keep the full correction.
      {3.0f, -40.0f, 0.0f, -20.0f,
       R"({"ability":"gain_stage","confidence":0.8999999761581421,"expects":{"after":0.0,"before":48.0,)"
       R"("lower_is_better":true,"measure":"input_peak_error_db"},"normalized":{"Input":1.0},)"
       R"("product":"quillon-tarrow","why":"pickup peaks at -40.0 dBFS (none clipped); +48.0 dB of input puts )"
       R"(them at -12","would_change":{"Input":24.0}})"},
      // |error| of exactly 1.5 proposes, with the lowest confidence; one clip in three.
      {1.0f, -13.5f, 1.0f / 3.0f, 0.0f,
       R"({"ability":"gain_stage","confidence":0.30000001192092896,"expects":{"after":0.0,"before":1.5,)"
       R"("lower_is_better":true,"measure":"input_peak_error_db"},"normalized":{"Input":0.53125},)"
       R"("product":"quillon-tarrow","why":"pickup peaks at -13.5 dBFS (33.33% clipped); +1.5 dB of input puts )"
       R"(them at -12","would_change":{"Input":1.5}})"},
      {3.0f, -13.0f, 0.0f, 0.0f,
       R"({"ability":"gain_stage","confidence":0.0,"product":"quillon-tarrow","why":"input peaks at -13.0 dBFS, )"
       R"(already at the amp's sweet spot","would_change":{}})"},
      {0.99f, -10.0f, 0.0f, 0.0f,
       R"({"ability":"gain_stage","confidence":0.0,"product":"quillon-tarrow","why":"nothing played yet; hit a )"
       R"(few chords first","would_change":{}})"},
      {3.0f, -60.5f, 0.0f, 0.0f,
       R"({"ability":"gain_stage","confidence":0.0,"product":"quillon-tarrow","why":"nothing played yet; hit a )"
       R"(few chords first","would_change":{}})"},
  };
  for (const auto& c : cases) {
    // The three middle fields stay fixed, so only duration, peak, clip fraction and the current
    // input vary between cases.
    const room::LevelStats stats{c.duration, c.peak, -30.0f, -40.0f, 20.0f, c.clip};
    EXPECT_EQ(text(room::proposal_to_value(room::propose_gain_stage(stats, c.input))), c.json);
  }
}

TEST(GainStage, AppliedProposalProposesNothing) {
  // Peak of -60 dBFS and 1.0 s are just enough material.
  for (float peak : {-60.0f, -30.0f, -14.0f, -3.0f, 0.0f}) {
    for (float input : {-20.0f, 0.0f, 6.0f}) {
      const room::LevelStats stats{1.0f, peak, -70.0f, -70.0f, 0.0f, 0.0f};
      const auto first = room::propose_gain_stage(stats, input);
      // No proposal for this peak and input, so there is nothing to feed back.
      if (first.would_change.empty()) continue;
      const float applied = first.would_change.at("Input");
      const auto second = room::propose_gain_stage(stats, applied);
      // At ±24 dB the clamp may hold back part of the correction, so a second proposal is allowed
      // there.
      if (applied > -24.0f && applied < 24.0f) {
        EXPECT_TRUE(second.would_change.empty()) << peak << " " << input << ": " << second.why;
      }
    }
  }
}

TEST_F(Abilities, UnknownAbilitiesAreQuoted) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Describe", R"(the Tarrow has no ability "Describe")"},
      {"a\"b\\c\nd\te\r\0f"s, R"(the Tarrow has no ability "a\"b\\c\nd\te\r\0f")"},
      {"x\x01y\x7f", R"(the Tarrow has no ability "x\u{1}y\u{7f}")"},
      {"caf\xc3\xa9", "the Tarrow has no ability \"caf\xc3\xa9\""},
  };
  for (const auto& [name, message] : cases) {
    const auto a = invoke(name);
    ASSERT_FALSE(a.ok);
    EXPECT_EQ(a.message, message);
  }
}

// Each case below carries two faults, and the message shows which check runs first. A missing or
// non-string reference comes first, then the capture length, then reading the file, its loudness,
// the knob names, and last the ranges of evaluations and seed.
TEST_F(Abilities, MatchReferenceErrorPrecedence) {
  const std::string silent = wav("silent.wav", std::vector<float>(16000, 0.0f));
  const std::string tone = wav("tone.wav", guitar(32000, 16000.0f));
  const std::string missing = (dir_ / "missing.wav").string();
  const std::string needs = R"(match_reference needs {"reference": "<path to a wav of the tone to match>"})";
  const std::string too_little = "less than a second of guitar in hand; play a few bars through it first";
  using sp::Value;
  // Nothing captured yet.
  for (const Value& args : {Value(), Value::object(), Value::array({1, 2}), Value{{"reference", 5}}}) {
    // A null argument, an empty object, an array and a numeric reference all get the same usage
    // message.
    EXPECT_EQ(invoke("match_reference", args).message, needs) << args.dump();
  }
  // Even when the file is missing, too short a capture is reported before any read.
  EXPECT_EQ(invoke("match_reference", Value{{"reference", missing}}).message, too_little);
  // floor(3 s / 3) = 16000 samples are enough; one fewer is not.
  play(15999);
  EXPECT_EQ(invoke("match_reference", Value{{"reference", missing}}).message, too_little);
  play(1);
  struct Case {
    Value args;
    std::string message;
  };
  const Case cases[] = {
      {Value{{"reference", missing}, {"knobs", {"nope"}}}, "reading " + missing + ": " + missing_file_text()},
      {Value{{"reference", silent}, {"knobs", {"nope"}}}, silent + " held nothing loud enough to measure"},
      {Value{{"reference", tone}, {"knobs", {"amp.gain", "Amp On", "nope"}}}, R"(no control "Amp On" on the rig)"},
      {Value{{"reference", tone}, {"knobs", {"Bypass"}}}, R"(no control "Bypass" on the rig)"},
      {Value{{"reference", tone}, {"knobs", Value::array()}}, "nothing to match: the chain rendered silence for this passage"},
      {Value{{"reference", tone}, {"knobs", {5, true}}}, "nothing to match: the chain rendered silence for this passage"},
      {Value{{"reference", tone}, {"evaluations", 4294967296ull}}, "evaluations must be a whole number from 0 to 4294967295"},
      {Value{{"reference", tone}, {"seed", 1e20}}, "seed must be a whole number from 0 to 18446744073709551615"},
  };
  for (const auto& c : cases) {
    const auto a = invoke("match_reference", c.args);
    ASSERT_FALSE(a.ok) << c.args.dump();
    EXPECT_EQ(a.message, c.message) << c.args.dump();
  }
}

TEST_F(Abilities, MatchReferenceIsSeededAndReproducible) {
  play(48000);
  const std::string tone = wav("lead.wav", guitar(32000, 16000.0f, 0.3f));
  // The knob list mixes an id ("amp.gain"), a label ("Amp Bass") and a number. Only the two
  // strings count, which gives "2 knobs".
  const sp::Value args{{"reference", tone}, {"knobs", {"amp.gain", 5, "Amp Bass"}}, {"evaluations", 4}, {"seed", 3}};
  const auto first = invoke("match_reference", args);
  ASSERT_TRUE(first.ok) << first.message;
  const auto again = invoke("match_reference", args);
  EXPECT_EQ(text(first.result), text(again.result));
  const auto& r = first.result;
  EXPECT_EQ(r["ability"], "match_reference");
  const std::string why = r["why"];
  EXPECT_EQ(why.rfind("tone distance to lead.wav: ", 0), 0u) << why;
  EXPECT_NE(why.find(" in 4 candidates over 3 s of playing, built-in amp path, 2 knobs"), std::string::npos) << why;
  ASSERT_EQ(r["would_change"].size(), 2u);
  for (const char* label : {"Amp Gain", "Amp Bass"}) {
    const double v = r["would_change"][label];
    EXPECT_GE(v, 0.0);
    EXPECT_LE(v, 10.0);
    // Both knobs span 0..10, so each normalized value is the plain value divided by 10.
    EXPECT_FLOAT_EQ(static_cast<float>(r["normalized"][label].get<double>()), static_cast<float>(v) / 10.0f);
  }
  EXPECT_EQ(r["expects"]["measure"], "tone_distance");
  EXPECT_LE(r["expects"]["after"].get<double>(), r["expects"]["before"].get<double>());
  const double confidence = r["confidence"];
  EXPECT_GE(confidence, 0.0);
  EXPECT_LE(confidence, 1.0);
  // The parameters of the instance are never written.
  EXPECT_EQ(state_.store->value(21), tp::ParamStore().value(21));

  // 48.0 in fractional form counts as absent (48); evaluations 0 still does one.
  const auto one = invoke("match_reference", sp::Value{{"reference", tone}, {"evaluations", 0}, {"knobs", {"amp.mid"}}});
  ASSERT_TRUE(one.ok);
  EXPECT_NE(one.result["why"].get<std::string>().find(" in 1 candidates over 3 s"), std::string::npos);
}

TEST_F(Abilities, ReferenceAbilitiesGiveUpWhenTheInstanceGoes) {
  // The instance goes (deactivation) before the ability starts, or while it
  // reads the reference: the load asks nothing more (no further chunk is
  // read), and the answer is the given-up one (the client does not send it).
  play(48000);
  const std::string tone = wav("t.wav", guitar(32000, 16000.0f, 0.3f));  // 64,044 bytes: 16 chunks
  // Reading the 64,044-byte file in 4096-byte chunks takes ceil(64044 / 4096) = 16 chunks.
  state_.reading.chunk_bytes = 4096;
  int questions = 0;
  int stop_at = 0;
  state_.reading.on_question = [&] {
    // The counts start at 1, so a stop_at of 0 never clears the flag.
    if (++questions == stop_at) running_ = false;
  };
  for (const std::string_view ability : {"signature", "match_reference"}) {
    for (const int stop : {1, 5}) {
      SCOPED_TRACE(std::string(ability) + " stopped at chunk " + std::to_string(stop));
      running_ = true;
      questions = 0;
      stop_at = stop;
      const auto a = invoke(ability, sp::Value{{"reference", tone}, {"evaluations", 100000}});
      EXPECT_EQ(a.message, room::given_up().message);
      // The count stopping at the chunk where the flag dropped shows that no later chunk was asked
      // for.
      EXPECT_EQ(questions, stop);
    }
  }
  // Left running, the same file is read whole.
  running_ = true;
  questions = 0;
  stop_at = 0;
  EXPECT_TRUE(invoke("signature", sp::Value{{"reference", tone}}).ok);
  // GE rather than EQ allows questions beyond the sixteen chunk reads.
  EXPECT_GE(questions, 16);
}

TEST_F(Abilities, Signature) {
  const std::string tone = wav("tone.wav", guitar(32000, 16000.0f));
  // 511 samples, about 32 ms, is too little to measure.
  const std::string short_file = wav("short.wav", guitar(511, 16000.0f));
  // A reference needs no capture.
  const auto ref = invoke("signature", sp::Value{{"reference", tone}});
  ASSERT_TRUE(ref.ok) << ref.message;
  EXPECT_EQ(text(ref.result["names"]),
            R"(["crest","zcr","centroid","spread","rolloff","flatness","flux","low","lowMid","mid","high"])");
  EXPECT_EQ(ref.result["signature"].size(), 11u);
  // It is the target match_reference compares against.
  const auto target = room::tone_signature(std::get<std::vector<float>>(sp::load_reference(tone, kRate)), kRate);
  ASSERT_TRUE(target);
  EXPECT_EQ(ref.result["signature"]["centroid"].get<double>(), static_cast<double>(target->centroid));

  EXPECT_EQ(invoke("signature", sp::Value{{"reference", short_file}}).message,
            short_file + " held nothing loud enough to measure");
  // Without a (string) reference: the rig's own rendering of the capture,
  // which needs half a second.
  play(7999);
  // A non-string reference falls back to the rig's own rendering of the capture.
  EXPECT_EQ(invoke("signature", sp::Value{{"reference", 5}}).message, "nothing played yet; hit a few chords first");
  play(1);
  const auto rig = invoke("signature", sp::Value{{"reference", 5}});
  ASSERT_TRUE(rig.ok) << rig.message;
  EXPECT_EQ(rig.result["signature"].size(), 11u);
  EXPECT_GT(rig.result["signature"]["centroid"].get<double>(), 0.0);
}

TEST(RoomResults, FilePartsAndNormalizedMaps) {
  const std::pair<const char*, const char*> paths[] = {
      {"D:\\tones\\lead.wav", "lead.wav"}, {"/a/b/c.wav", "c.wav"}, {"a/b/", "b"},
      {"c.wav", "c.wav"},                  {"a/..", ""},            {"", ""}};
  // The part after the last '/' or '\' is taken, a trailing separator is dropped ("a/b/" → "b"),
  // and "a/.." gives an empty name.
  for (const auto& [path, file] : paths) EXPECT_EQ(room::file_part(path), file) << path;

  const room::NamedValues changes = {{"Input", 36.0f}, {"Amp Gain", 2.5f}, {"Delay Ping-Pong", 0.7f},
                                     {"Bypass", 0.2f}, {"No Such", 1.0f}};
  const room::NamedValues normalized = {{"Amp Gain", 0.25f}, {"Bypass", 0.0f}, {"Delay Ping-Pong", 1.0f},
                                        {"Input", 1.0f}};
  // Input 36 clamps to 1.0, Amp Gain 2.5 of 10 gives 0.25, Delay Ping-Pong 0.7 becomes 1.0 and
  // Bypass is kept at 0.0. The unknown label is dropped.
  EXPECT_EQ(room::normalized_map(changes), normalized);
  // No normalized map and no expectation: neither member is written.
  EXPECT_EQ(text(room::proposal_to_value(room::unchanged_proposal("p", "a", "w"))),
            R"({"ability":"a","confidence":0.0,"product":"p","why":"w","would_change":{}})");
}

}  // namespace
