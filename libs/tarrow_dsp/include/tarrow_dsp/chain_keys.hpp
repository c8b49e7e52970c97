#pragma once

// The chain's control and switch tables: typed names and keys. A control's
// position is its index in the chain's `controls` array and equals the
// plug-in parameter id minus 1; a switch's position equals the parameter id
// minus 64.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

namespace tarrow_dsp {

inline constexpr std::size_t kMaxBlockFrames = 2048;
inline constexpr float kMinSampleRate = 8000.0f;
// Far above any real interface rate; keeps the 4.2 s delay lines of a chain
// built for a nonsense rate from asking for gigabytes.
inline constexpr float kMaxSampleRate = 768000.0f;
inline constexpr float kChainTempoBpm = 120.0f;

inline constexpr std::size_t kControlCount = 63;
inline constexpr std::size_t kSwitchCount = 21;

// The chain's controls by name; `controls[position(c)]` holds control `c`.
enum class Control : std::size_t {
  Input, Gate, Transpose, Doubler, Output,
  SatMix, SatMode,
  OctOne, OctTwo, OctDirect,
  OdDist, OdLevel, OdTone,
  DrtDist, DrtVol, DrtFilter,
  PhsrRate,
  ChrRate, ChrDepth, ChrFeedback, ChrMix,
  AmpGain, AmpBass, AmpMid, AmpTreble, AmpPresence, AmpDepth, AmpMaster,
  Mic1Model, Mic1Position, Mic1Distance, Mic1Level, Mic1Pan,
  Mic2Model, Mic2Position, Mic2Distance, Mic2Level, Mic2Pan,
  EqHpf, EqLpf, EqBand0, EqBand1, EqBand2, EqBand3, EqBand4, EqBand5, EqBand6, EqBand7, EqBand8,
  DlyMix, DlyFeedback, DlyTone, DlyTime, DlySat, DlyMod, DlyDivision,
  RevMix, RevDecay, RevPredelay, RevTone, RevMode,
  MetroVolume, MetroPan,
};

// Each control's key, row by row in position order (checked below), so the
// names and the keys cannot drift apart.
inline constexpr std::array<std::pair<Control, std::string_view>, kControlCount> kControlRows = {{
    {Control::Input, "input"},
    {Control::Gate, "gate"},
    {Control::Transpose, "transpose"},
    {Control::Doubler, "doubler"},
    {Control::Output, "output"},
    {Control::SatMix, "sat.mix"},
    {Control::SatMode, "sat.mode"},
    {Control::OctOne, "oct.one"},
    {Control::OctTwo, "oct.two"},
    {Control::OctDirect, "oct.direct"},
    {Control::OdDist, "od.dist"},
    {Control::OdLevel, "od.level"},
    {Control::OdTone, "od.tone"},
    {Control::DrtDist, "drt.dist"},
    {Control::DrtVol, "drt.vol"},
    {Control::DrtFilter, "drt.filter"},
    {Control::PhsrRate, "phsr.rate"},
    {Control::ChrRate, "chr.rate"},
    {Control::ChrDepth, "chr.depth"},
    {Control::ChrFeedback, "chr.feedback"},
    {Control::ChrMix, "chr.mix"},
    {Control::AmpGain, "amp.gain"},
    {Control::AmpBass, "amp.bass"},
    {Control::AmpMid, "amp.mid"},
    {Control::AmpTreble, "amp.treble"},
    {Control::AmpPresence, "amp.presence"},
    {Control::AmpDepth, "amp.depth"},
    {Control::AmpMaster, "amp.master"},
    {Control::Mic1Model, "mic1.model"},
    {Control::Mic1Position, "mic1.position"},
    {Control::Mic1Distance, "mic1.distance"},
    {Control::Mic1Level, "mic1.level"},
    {Control::Mic1Pan, "mic1.pan"},
    {Control::Mic2Model, "mic2.model"},
    {Control::Mic2Position, "mic2.position"},
    {Control::Mic2Distance, "mic2.distance"},
    {Control::Mic2Level, "mic2.level"},
    {Control::Mic2Pan, "mic2.pan"},
    {Control::EqHpf, "eq.hpf"},
    {Control::EqLpf, "eq.lpf"},
    {Control::EqBand0, "eq.band0"},
    {Control::EqBand1, "eq.band1"},
    {Control::EqBand2, "eq.band2"},
    {Control::EqBand3, "eq.band3"},
    {Control::EqBand4, "eq.band4"},
    {Control::EqBand5, "eq.band5"},
    {Control::EqBand6, "eq.band6"},
    {Control::EqBand7, "eq.band7"},
    {Control::EqBand8, "eq.band8"},
    {Control::DlyMix, "dly.mix"},
    {Control::DlyFeedback, "dly.feedback"},
    {Control::DlyTone, "dly.tone"},
    {Control::DlyTime, "dly.time"},
    {Control::DlySat, "dly.sat"},
    {Control::DlyMod, "dly.mod"},
    {Control::DlyDivision, "dly.division"},
    {Control::RevMix, "rev.mix"},
    {Control::RevDecay, "rev.decay"},
    {Control::RevPredelay, "rev.predelay"},
    {Control::RevTone, "rev.tone"},
    {Control::RevMode, "rev.mode"},
    {Control::MetroVolume, "metro.volume"},
    {Control::MetroPan, "metro.pan"},
}};

inline constexpr std::array<std::string_view, kControlCount> kControlKeys = [] {
  std::array<std::string_view, kControlCount> keys{};
  for (std::size_t i = 0; i < kControlCount; ++i) keys[i] = kControlRows[i].second;
  return keys;
}();

// The chain's switches by name, in the positions the parameter ids fix;
// `switches[position(s)]` holds switch `s`.
enum class Switch : std::size_t {
  GateOn, DoublerOn, AmpOn, AmpBright, SatOn, OctOn, OdOn,
  DrtOn, PhsrOn, ChrOn, DlyOn, RevOn, EqOn, Mic1On,
  Mic2On, Mic1Phase, Mic2Phase, DlyPingpong, DlySync, MetroOn, TunerMute,
};

inline constexpr std::array<std::pair<Switch, std::string_view>, kSwitchCount> kSwitchRows = {{
    {Switch::GateOn, "gate.on"},
    {Switch::DoublerOn, "doubler.on"},
    {Switch::AmpOn, "amp.on"},
    {Switch::AmpBright, "amp.bright"},
    {Switch::SatOn, "sat.on"},
    {Switch::OctOn, "oct.on"},
    {Switch::OdOn, "od.on"},
    {Switch::DrtOn, "drt.on"},
    {Switch::PhsrOn, "phsr.on"},
    {Switch::ChrOn, "chr.on"},
    {Switch::DlyOn, "dly.on"},
    {Switch::RevOn, "rev.on"},
    {Switch::EqOn, "eq.on"},
    {Switch::Mic1On, "mic1.on"},
    {Switch::Mic2On, "mic2.on"},
    {Switch::Mic1Phase, "mic1.phase"},
    {Switch::Mic2Phase, "mic2.phase"},
    {Switch::DlyPingpong, "dly.pingpong"},
    {Switch::DlySync, "dly.sync"},
    {Switch::MetroOn, "metro.on"},
    {Switch::TunerMute, "tuner.mute"},
}};

inline constexpr std::array<std::string_view, kSwitchCount> kSwitchKeys = [] {
  std::array<std::string_view, kSwitchCount> keys{};
  for (std::size_t i = 0; i < kSwitchCount; ++i) keys[i] = kSwitchRows[i].second;
  return keys;
}();

constexpr std::size_t position(Control c) { return static_cast<std::size_t>(c); }
constexpr std::size_t position(Switch s) { return static_cast<std::size_t>(s); }
constexpr std::string_view key(Control c) { return kControlKeys[position(c)]; }
constexpr std::string_view key(Switch s) { return kSwitchKeys[position(s)]; }

namespace keys_detail {
template <class Rows>
constexpr bool in_position_order(const Rows& rows) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (position(rows[i].first) != i) return false;
  }
  return true;
}
}  // namespace keys_detail
static_assert(keys_detail::in_position_order(kControlRows), "kControlRows must list the controls in position order");
static_assert(keys_detail::in_position_order(kSwitchRows), "kSwitchRows must list the switches in position order");
static_assert(position(Control::MetroPan) + 1 == kControlCount && position(Switch::TunerMute) + 1 == kSwitchCount);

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
