// The constant parameter and switch tables. Their key columns are checked
// against the chain's keys when this file compiles, and the switch rows are
// found by key, so no table is kept in step with another by position.

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "tarrow_dsp/chain_keys.hpp"
#include "tarrow_plugin/params.hpp"

namespace tarrow_plugin {
namespace {

using namespace std::string_view_literals;

// Transpose labels are indexed by the plain value minus the row's minimum. -12 is entry 0 and "0
// st" is entry 12, so the 25 entries cover -12..12 in steps of 1.
constexpr std::array<std::string_view, 25> kTransposeLabels = {
    "-12 st"sv, "-11 st"sv, "-10 st"sv, "-9 st"sv, "-8 st"sv, "-7 st"sv, "-6 st"sv, "-5 st"sv, "-4 st"sv,
    "-3 st"sv,  "-2 st"sv,  "-1 st"sv,  "0 st"sv,  "1 st"sv,  "2 st"sv,  "3 st"sv,  "4 st"sv,  "5 st"sv,
    "6 st"sv,   "7 st"sv,   "8 st"sv,   "9 st"sv,  "10 st"sv, "11 st"sv, "12 st"sv};
// Each label table's size is its row's max - min + 1 with step 1. Here that is three characters
// for the 0..2 saturator range.
constexpr std::array<std::string_view, 3> kSaturatorLabels = {"Warmth"sv, "Iron"sv, "Squash"sv};
// Six models for the 0..5 range shared by both mic model rows. Mic 2's default of 2 shows as the
// third entry.
constexpr std::array<std::string_view, 6> kMicLabels = {"Dynamic 57"sv,   "Dynamic 421"sv,   "Ribbon 121"sv,
                                                        "Condenser 87"sv, "Condenser 414"sv, "Dynamic 906"sv};
// Seven divisions for the 0..6 range of the delay division row. Its default of 2 is shown as entry
// 2, "1/4".
constexpr std::array<std::string_view, 7> kDivisionLabels = {"1/1"sv, "1/2"sv,  "1/4"sv, "1/4."sv,
                                                             "1/8"sv, "1/8T"sv, "1/16"sv};
// Three voices for the 0..2 range of the reverb voice row.
constexpr std::array<std::string_view, 3> kReverbLabels = {"Plain"sv, "Shimmer"sv, "Sub"sv};

// An empty label span marks a row that value_text and parse_value_text treat as a number with its
// unit, not as a label.
constexpr std::span<const std::string_view> kNone{};

}  // namespace

// key, name, group, unit, labels, min, max, default, step, decimals
constexpr std::array<ParamSpec, kContinuousCount> PARAM_SPECS = {{
    {"input", "Input", "", "dB", kNone, -24.0f, 24.0f, 0.0f, 0.0f, 1},
    {"gate", "Gate", "", "dB", kNone, -96.0f, 0.0f, -75.5f, 0.0f, 1},
    {"transpose", "Transpose", "", "", kTransposeLabels, -12.0f, 12.0f, 0.0f, 1.0f, 0},
    {"doubler", "Doubler", "", "ms", kNone, 0.0f, 40.0f, 6.0f, 0.0f, 2},
    {"output", "Output", "", "dB", kNone, -24.0f, 24.0f, -9.0f, 0.0f, 1},
    {"sat.mix", "Saturator Mix", "Saturator", "", kNone, 0.0f, 1.0f, 0.55f, 0.0f, 3},
    {"sat.mode", "Saturator Character", "Saturator", "", kSaturatorLabels, 0.0f, 2.0f, 0.0f, 1.0f, 0},
    {"oct.one", "Octaver Oct 1", "Octaver", "", kNone, 0.0f, 1.0f, 0.4f, 0.0f, 3},
    {"oct.two", "Octaver Oct 2", "Octaver", "", kNone, 0.0f, 1.0f, 0.25f, 0.0f, 3},
    {"oct.direct", "Octaver Direct Level", "Octaver", "", kNone, 0.0f, 1.0f, 0.8f, 0.0f, 3},
    {"od.dist", "Overdrive Dist", "Overdrive", "", kNone, 0.0f, 1.0f, 0.35f, 0.0f, 3},
    {"od.level", "Overdrive Level", "Overdrive", "", kNone, 0.0f, 1.0f, 0.6f, 0.0f, 3},
    {"od.tone", "Overdrive Tone", "Overdrive", "", kNone, 0.0f, 1.0f, 0.5f, 0.0f, 3},
    {"drt.dist", "Dirt Dist", "Dirt", "", kNone, 0.0f, 1.0f, 0.45f, 0.0f, 3},
    {"drt.vol", "Dirt Vol", "Dirt", "", kNone, 0.0f, 1.0f, 0.55f, 0.0f, 3},
    {"drt.filter", "Dirt Filter", "Dirt", "", kNone, 0.0f, 1.0f, 0.5f, 0.0f, 3},
    {"phsr.rate", "Phaser Rate", "Phaser", "", kNone, 0.0f, 1.0f, 0.3f, 0.0f, 3},
    {"chr.rate", "Chorus Rate", "Chorus", "", kNone, 0.0f, 1.0f, 0.35f, 0.0f, 3},
    {"chr.depth", "Chorus Depth", "Chorus", "", kNone, 0.0f, 1.0f, 0.5f, 0.0f, 3},
    {"chr.feedback", "Chorus Feedback", "Chorus", "", kNone, 0.0f, 1.0f, 0.2f, 0.0f, 3},
    {"chr.mix", "Chorus Mix", "Chorus", "", kNone, 0.0f, 1.0f, 0.4f, 0.0f, 3},
    {"amp.gain", "Amp Gain", "Amp", "", kNone, 0.0f, 10.0f, 6.2f, 0.0f, 1},
    {"amp.bass", "Amp Bass", "Amp", "", kNone, 0.0f, 10.0f, 5.5f, 0.0f, 1},
    {"amp.mid", "Amp Mid", "Amp", "", kNone, 0.0f, 10.0f, 4.8f, 0.0f, 1},
    {"amp.treble", "Amp Treble", "Amp", "", kNone, 0.0f, 10.0f, 6.0f, 0.0f, 1},
    {"amp.presence", "Amp Presence", "Amp", "", kNone, 0.0f, 10.0f, 5.5f, 0.0f, 1},
    {"amp.depth", "Amp Depth", "Amp", "", kNone, 0.0f, 10.0f, 5.0f, 0.0f, 1},
    {"amp.master", "Amp Master", "Amp", "", kNone, 0.0f, 10.0f, 5.0f, 0.0f, 1},
    {"mic1.model", "Mic 1 Mic", "Mic 1", "", kMicLabels, 0.0f, 5.0f, 0.0f, 1.0f, 0},
    {"mic1.position", "Mic 1 Position", "Mic 1", "", kNone, 0.0f, 1.0f, 0.3f, 0.0f, 3},
    {"mic1.distance", "Mic 1 Distance", "Mic 1", "", kNone, 0.0f, 1.0f, 0.0f, 0.0f, 3},
    {"mic1.level", "Mic 1 Mic Level", "Mic 1", "dB", kNone, -60.0f, 12.0f, 0.0f, 0.0f, 1},
    {"mic1.pan", "Mic 1 Pan", "Mic 1", "", kNone, -1.0f, 1.0f, 0.0f, 0.0f, 2},
    {"mic2.model", "Mic 2 Mic", "Mic 2", "", kMicLabels, 0.0f, 5.0f, 2.0f, 1.0f, 0},
    {"mic2.position", "Mic 2 Position", "Mic 2", "", kNone, 0.0f, 1.0f, 0.0f, 0.0f, 3},
    {"mic2.distance", "Mic 2 Distance", "Mic 2", "", kNone, 0.0f, 1.0f, 0.041f, 0.0f, 3},
    {"mic2.level", "Mic 2 Mic Level", "Mic 2", "dB", kNone, -60.0f, 12.0f, -4.4f, 0.0f, 1},
    {"mic2.pan", "Mic 2 Pan", "Mic 2", "", kNone, -1.0f, 1.0f, 0.0f, 0.0f, 2},
    {"eq.hpf", "EQ HPF", "EQ", "", kNone, 0.0f, 1.0f, 0.0f, 0.0f, 2},
    {"eq.lpf", "EQ LPF", "EQ", "", kNone, 0.0f, 1.0f, 0.0f, 0.0f, 2},
    {"eq.band0", "EQ 65 Hz", "EQ", "dB", kNone, -12.0f, 12.0f, 0.0f, 0.0f, 1},
    {"eq.band1", "EQ 125 Hz", "EQ", "dB", kNone, -12.0f, 12.0f, 3.0f, 0.0f, 1},
    {"eq.band2", "EQ 250 Hz", "EQ", "dB", kNone, -12.0f, 12.0f, -0.8f, 0.0f, 1},
    {"eq.band3", "EQ 500 Hz", "EQ", "dB", kNone, -12.0f, 12.0f, 0.0f, 0.0f, 1},
    {"eq.band4", "EQ 1 kHz", "EQ", "dB", kNone, -12.0f, 12.0f, -1.6f, 0.0f, 1},
    {"eq.band5", "EQ 2 kHz", "EQ", "dB", kNone, -12.0f, 12.0f, 1.2f, 0.0f, 1},
    {"eq.band6", "EQ 4 kHz", "EQ", "dB", kNone, -12.0f, 12.0f, 1.2f, 0.0f, 1},
    {"eq.band7", "EQ 8 kHz", "EQ", "dB", kNone, -12.0f, 12.0f, 0.0f, 0.0f, 1},
    {"eq.band8", "EQ 16 kHz", "EQ", "dB", kNone, -12.0f, 12.0f, 0.0f, 0.0f, 1},
    {"dly.mix", "Delay Mix", "Delay", "", kNone, 0.0f, 1.0f, 0.3f, 0.0f, 3},
    {"dly.feedback", "Delay Feedback", "Delay", "", kNone, 0.0f, 1.0f, 0.35f, 0.0f, 3},
    {"dly.tone", "Delay Tone", "Delay", "", kNone, 0.0f, 1.0f, 0.55f, 0.0f, 3},
    {"dly.time", "Delay Time", "Delay", "", kNone, 0.0f, 1.0f, 0.4f, 0.0f, 3},
    {"dly.sat", "Delay Tape Sat", "Delay", "", kNone, 0.0f, 1.0f, 0.3f, 0.0f, 3},
    {"dly.mod", "Delay Tape Mod", "Delay", "", kNone, 0.0f, 1.0f, 0.2f, 0.0f, 3},
    {"dly.division", "Delay Division", "Delay", "", kDivisionLabels, 0.0f, 6.0f, 2.0f, 1.0f, 0},
    {"rev.mix", "Reverb Mix", "Reverb", "", kNone, 0.0f, 1.0f, 0.25f, 0.0f, 3},
    {"rev.decay", "Reverb Decay", "Reverb", "", kNone, 0.0f, 1.0f, 0.5f, 0.0f, 3},
    {"rev.predelay", "Reverb Pre Delay", "Reverb", "", kNone, 0.0f, 1.0f, 0.15f, 0.0f, 3},
    {"rev.tone", "Reverb Tone", "Reverb", "", kNone, 0.0f, 1.0f, 0.5f, 0.0f, 3},
    {"rev.mode", "Reverb Voice", "Reverb", "", kReverbLabels, 0.0f, 2.0f, 0.0f, 1.0f, 0},
    {"metro.volume", "Metronome Volume", "Metronome", "dB", kNone, -40.0f, 6.0f, 0.0f, 0.0f, 1},
    {"metro.pan", "Metronome Pan", "Metronome", "", kNone, -1.0f, 1.0f, 0.0f, 0.0f, 2},
}};

// Switch rows may stand in any order, because switch_spec reaches them by key through kSwitchRows.
// Each row's default_on sets both the store's starting value and the default reported to the host.
constexpr std::array<SwitchSpec, kSwitchRowCount> SWITCH_SPECS = {{
    {"gate.on", "Gate On", "Gate", true},
    {"doubler.on", "Doubler On", "Doubler", false},
    {"amp.on", "Amp On", "Amp", true},
    {"amp.bright", "Amp Bright", "Amp", false},
    {"sat.on", "Saturator On", "Saturator", false},
    {"oct.on", "Octaver On", "Octaver", false},
    {"od.on", "Overdrive On", "Overdrive", false},
    {"drt.on", "Dirt On", "Dirt", false},
    {"phsr.on", "Phaser On", "Phaser", false},
    {"chr.on", "Chorus On", "Chorus", false},
    {"dly.on", "Delay On", "Delay", false},
    {"rev.on", "Reverb On", "Reverb", false},
    {"eq.on", "EQ On", "EQ", true},
    {"mic1.on", "Mic 1 On", "Mic 1", true},
    {"mic2.on", "Mic 2 On", "Mic 2", true},
    {"mic1.phase", "Mic 1 Phase", "Mic 1", false},
    {"mic2.phase", "Mic 2 Phase", "Mic 2", false},
    {"dly.sync", "Delay Sync", "Delay", true},
    {"dly.pingpong", "Delay Ping-Pong", "Delay", false},
    {"metro.on", "Metronome On", "Metronome", false},
    {"tuner.live", "Tuner Live", "Tuner", false},
    {"tuner.mute", "Tuner Mute", "Tuner", false},
}};

namespace {

// The plugin's continuous and switch counts must equal the chain's control and switch counts. This
// lets the loops below index kControlKeys and kSwitchKeys with the plugin's counts.
static_assert(kContinuousCount == tarrow_dsp::kControlCount && kSwitchCount == tarrow_dsp::kSwitchCount);

// Continuous parameter id n is the chain's control n - 1: row i carries
// control i's key, and a sensible range.
constexpr bool continuous_rows_match_the_chain() {
  for (std::size_t i = 0; i < kContinuousCount; ++i) {
    // Compared by position, because continuous id n drives chain control n - 1. Moving one row
    // without moving the chain key breaks the build here.
    if (PARAM_SPECS[i].key != tarrow_dsp::kControlKeys[i]) return false;
    // Written as a negated comparison so that a NaN bound fails too. Equal bounds pass, and
    // plain_to_normalized then returns 0 for that row.
    if (!(PARAM_SPECS[i].min <= PARAM_SPECS[i].max)) return false;
  }
  return true;
}
static_assert(continuous_rows_match_the_chain(), "PARAM_SPECS rows must carry the chain's control keys in order");

// The switch row carrying chain switch `index`'s key (kSwitchRowCount when
// there is none).
constexpr std::size_t find_switch_row(std::size_t index) {
  for (std::size_t row = 0; row < kSwitchRowCount; ++row) {
    // Returns the first row whose key matches. A later row with the same key is never returned, so
    // it ends up with no uses and the check below rejects it.
    if (SWITCH_SPECS[row].key == tarrow_dsp::kSwitchKeys[index]) return row;
  }
  return kSwitchRowCount;
}

// Built once while compiling. Entry i is the SWITCH_SPECS row for chain switch i, or
// kSwitchRowCount when no row carries that key.
constexpr std::array<std::size_t, kSwitchCount> kSwitchRows = [] {
  std::array<std::size_t, kSwitchCount> rows{};
  for (std::size_t i = 0; i < kSwitchCount; ++i) rows[i] = find_switch_row(i);
  return rows;
}();

// Every chain switch has exactly one row; the one row left over is the
// page's tuner.live, which no parameter id reaches.
constexpr bool switch_rows_match_the_chain() {
  // Counts how many chain switches land on each row.
  std::array<int, kSwitchRowCount> uses{};
  for (std::size_t i = 0; i < kSwitchCount; ++i) {
    // A chain switch without a row fails here, before its sentinel could index past the end of
    // uses.
    if (kSwitchRows[i] == kSwitchRowCount) return false;
    ++uses[kSwitchRows[i]];
  }
  for (std::size_t row = 0; row < kSwitchRowCount; ++row) {
    // Requires one use for every row except tuner.live, which must have none. A row whose key the
    // chain lacks fails, and so does a row that two chain switches share.
    if (uses[row] != (SWITCH_SPECS[row].key == "tuner.live" ? 0 : 1)) return false;
  }
  return true;
}
static_assert(switch_rows_match_the_chain(), "SWITCH_SPECS must hold one row per chain switch, plus tuner.live");

// Prints to stderr and aborts, so a bad index stops the process instead of reading past a table.
[[noreturn]] void fatal(const char* what) {
  std::fprintf(stderr, "tarrow_plugin: %s\n", what);
  std::abort();
}

}  // namespace

// Takes the continuous index, which is id - 1. Any index past the table aborts.
const ParamSpec& continuous_spec(std::size_t index) {
  if (index >= PARAM_SPECS.size()) fatal("continuous index out of range");
  return PARAM_SPECS[index];
}

// Takes the chain's switch index, not a SWITCH_SPECS row: switch 0 returns whichever row carries
// kSwitchKeys[0]. Any index past kSwitchRows aborts.
const SwitchSpec& switch_spec(std::size_t index) {
  if (index >= kSwitchRows.size()) fatal("switch index out of range");
  return SWITCH_SPECS[kSwitchRows[index]];
}

// Key column of PARAM_SPECS in row order, and so in the chain's control order that the
// static_assert above checks.
const std::array<std::string_view, kContinuousCount> PARAM_KEYS = [] {
  std::array<std::string_view, kContinuousCount> keys{};
  for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = PARAM_SPECS[i].key;
  return keys;
}();

}  // namespace tarrow_plugin
