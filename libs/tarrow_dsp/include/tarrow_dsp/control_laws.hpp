#pragma once

// How the chain turns some of its 0..1 controls into physical quantities. The
// stages use these, and the editor's parameter table is generated from them,
// so the milliseconds and hertz the page shows are the ones the chain uses.

#include "tarrow_dsp/chain_keys.hpp"

namespace tarrow_dsp {

// Equaliser edges in Hz (amounts at or below the equaliser's off threshold
// leave the edges at 20 Hz and 20 kHz).
constexpr float eq_high_pass_hz(float amount) noexcept { return 20.0f + 480.0f * amount; }
constexpr float eq_low_pass_hz(float amount) noexcept { return 20000.0f - 16000.0f * amount; }

// Free-running delay time in seconds, and a synced division's length in
// seconds at the chain's fixed tempo.
constexpr float delay_time_seconds(float amount) noexcept { return 1.2f * amount + 0.02f; }
constexpr float beats_seconds(float beats) noexcept { return 60.0f / kChainTempoBpm * beats; }

// Reverb decay to -60 dB and pre-delay, in seconds.
constexpr float reverb_decay_seconds(float decay) noexcept { return 0.4f + 5.6f * decay; }
constexpr float reverb_predelay_seconds(float predelay) noexcept { return predelay * 0.12f; }

}  // namespace tarrow_dsp
