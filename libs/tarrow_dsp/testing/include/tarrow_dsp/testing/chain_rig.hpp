#pragma once

// Settings shared by the chain tests and benchmarks: a rig with every stage
// switched on at musical values, and helpers to set controls by key.

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include "tarrow_dsp/chain.hpp"
#include "tarrow_dsp/chain_keys.hpp"

namespace chain_rig {

inline void set(tarrow_dsp::Chain& chain, std::string_view key, float value) {
  if (const auto c = tarrow_dsp::control_index(key)) {
    chain.controls[*c] = value;
  } else {
    chain.switches[tarrow_dsp::switch_index(key).value()] = value;
  }
  chain.controls_dirty = true;
}

// Every stage on; transpose stays 0 unless the caller sets it.
inline void all_on(tarrow_dsp::Chain& chain) {
  static constexpr std::pair<std::string_view, float> kRig[] = {
      {"input", 3.0f},       {"gate", -70.0f},        {"doubler", 12.0f},    {"output", -2.0f},
      {"sat.mix", 0.5f},     {"sat.mode", 0.0f},      {"oct.one", 0.5f},     {"oct.two", 0.3f},
      {"oct.direct", 1.0f},  {"od.dist", 0.5f},       {"od.level", 0.6f},    {"od.tone", 0.5f},
      {"drt.dist", 0.3f},    {"drt.vol", 0.5f},       {"drt.filter", 0.5f},  {"phsr.rate", 0.3f},
      {"chr.rate", 0.3f},    {"chr.depth", 0.5f},     {"chr.feedback", 0.3f}, {"chr.mix", 0.5f},
      {"amp.gain", 6.0f},    {"amp.bass", 5.0f},      {"amp.mid", 4.0f},     {"amp.treble", 6.0f},
      {"amp.presence", 5.5f}, {"amp.depth", 5.0f},    {"amp.master", 6.0f},  {"mic1.model", 0.0f},
      {"mic1.position", 0.3f}, {"mic1.distance", 0.2f}, {"mic1.level", 0.0f}, {"mic1.pan", -0.5f},
      {"mic2.model", 3.0f},  {"mic2.position", 0.5f}, {"mic2.distance", 0.5f}, {"mic2.level", -3.0f},
      {"mic2.pan", 0.5f},    {"eq.hpf", 0.1f},        {"eq.lpf", 0.1f},      {"eq.band0", 2.0f},
      {"eq.band3", -3.0f},   {"eq.band6", 4.0f},      {"dly.mix", 0.3f},     {"dly.feedback", 0.45f},
      {"dly.tone", 0.5f},    {"dly.time", 0.3f},      {"dly.sat", 0.2f},     {"dly.mod", 0.3f},
      {"dly.division", 4.0f}, {"rev.mix", 0.3f},      {"rev.decay", 0.6f},   {"rev.predelay", 0.2f},
      {"rev.tone", 0.5f},    {"rev.mode", 1.0f},      {"metro.volume", -12.0f}, {"metro.pan", 0.3f},
  };
  for (const auto& [key, value] : kRig) set(chain, key, value);
  for (const std::string_view key : tarrow_dsp::kSwitchKeys) {
    const bool off = key == "mic2.phase" || key == "dly.sync" || key == "tuner.mute";
    set(chain, key, off ? 0.0f : 1.0f);
  }
}

// Every stage off, the microphones included.
inline void all_off(tarrow_dsp::Chain& chain) {
  for (float& s : chain.switches) s = 0.0f;
  chain.controls_dirty = true;
}

// A guitar-like test signal: a decaying plucked saw with a little noise,
// deterministic for a seed.
inline void fill_pluck(std::span<float> out, float sample_rate, std::uint32_t seed, float hz = 110.0f) {
  std::uint32_t s = seed * 747796405u + 2891336453u;
  float phase = 0.0f;
  float env = 0.8f;
  for (float& x : out) {
    s = s * 1664525u + 1013904223u;
    const float noise = static_cast<float>(s >> 9) * (1.0f / 8388608.0f) - 1.0f;
    phase += hz / sample_rate;
    if (phase >= 1.0f) phase -= 1.0f;
    x = env * (2.0f * phase - 1.0f) + 0.01f * noise;
    env *= 0.99997f;
  }
}

}  // namespace chain_rig
