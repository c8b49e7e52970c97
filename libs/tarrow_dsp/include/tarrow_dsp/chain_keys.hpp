#pragma once

// The chain's control and switch tables. A control's position is its index in
// the chain's `controls` array and equals the plug-in parameter id minus 1; a
// switch's position equals the parameter id minus 64.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace tarrow_dsp {

inline constexpr std::size_t kMaxBlockFrames = 2048;
inline constexpr float kMinSampleRate = 8000.0f;
// Far above any real interface rate; keeps the 4.2 s delay lines of a chain
// built for a nonsense rate from asking for gigabytes.
inline constexpr float kMaxSampleRate = 768000.0f;
inline constexpr float kChainTempoBpm = 120.0f;

inline constexpr std::size_t kControlCount = 63;
inline constexpr std::size_t kSwitchCount = 21;

inline constexpr std::array<std::string_view, kControlCount> kControlKeys = {
    "input",      "gate",          "transpose",     "doubler",      "output",       //
    "sat.mix",    "sat.mode",                                                       //
    "oct.one",    "oct.two",       "oct.direct",                                    //
    "od.dist",    "od.level",      "od.tone",                                       //
    "drt.dist",   "drt.vol",       "drt.filter",                                    //
    "phsr.rate",                                                                    //
    "chr.rate",   "chr.depth",     "chr.feedback",  "chr.mix",                      //
    "amp.gain",   "amp.bass",      "amp.mid",       "amp.treble",   "amp.presence",
    "amp.depth",  "amp.master",                                                     //
    "mic1.model", "mic1.position", "mic1.distance", "mic1.level",   "mic1.pan",     //
    "mic2.model", "mic2.position", "mic2.distance", "mic2.level",   "mic2.pan",     //
    "eq.hpf",     "eq.lpf",        "eq.band0",      "eq.band1",     "eq.band2",
    "eq.band3",   "eq.band4",      "eq.band5",      "eq.band6",     "eq.band7",
    "eq.band8",                                                                     //
    "dly.mix",    "dly.feedback",  "dly.tone",      "dly.time",     "dly.sat",
    "dly.mod",    "dly.division",                                                   //
    "rev.mix",    "rev.decay",     "rev.predelay",  "rev.tone",     "rev.mode",     //
    "metro.volume", "metro.pan",
};

inline constexpr std::array<std::string_view, kSwitchCount> kSwitchKeys = {
    "gate.on",   "doubler.on", "amp.on",      "amp.bright",   "sat.on",   "oct.on",   "od.on",
    "drt.on",    "phsr.on",    "chr.on",      "dly.on",       "rev.on",   "eq.on",    "mic1.on",
    "mic2.on",   "mic1.phase", "mic2.phase",  "dly.pingpong", "dly.sync", "metro.on", "tuner.mute",
};

// Switch positions, fixed by the parameter ids.
enum class Switch : std::size_t {
  GateOn = 0,
  DoublerOn = 1,
  AmpOn = 2,
  AmpBright = 3,
  SatOn = 4,
  OctOn = 5,
  OdOn = 6,
  DrtOn = 7,
  PhsrOn = 8,
  ChrOn = 9,
  DlyOn = 10,
  RevOn = 11,
  EqOn = 12,
  Mic1On = 13,
  Mic2On = 14,
  Mic1Phase = 15,
  Mic2Phase = 16,
  DlyPingpong = 17,
  DlySync = 18,
  MetroOn = 19,
  TunerMute = 20,
};

// First position of `key` in the control table, compared byte for byte.
constexpr std::optional<std::size_t> control_index(std::string_view key) {
  for (std::size_t i = 0; i < kControlKeys.size(); ++i) {
    if (kControlKeys[i] == key) return i;
  }
  return std::nullopt;
}

constexpr std::optional<std::size_t> switch_index(std::string_view key) {
  for (std::size_t i = 0; i < kSwitchKeys.size(); ++i) {
    if (kSwitchKeys[i] == key) return i;
  }
  return std::nullopt;
}

// A switch is on above one half; owners write 1.0 or 0.0.
constexpr bool switch_on(float value) { return value > 0.5f; }

}  // namespace tarrow_dsp
