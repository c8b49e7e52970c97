#pragma once

// The signal chain: one mono instrument signal through input level, noise
// gate, saturator, transposer, octaver, overdrive, dirt, phaser, chorus,
// amplifier, cabinet (voicing bank and two microphones), equaliser, delay,
// reverb, doubler, output level and metronome, into a stereo pair.
//
// The owner writes `controls` and `switches` (natural units, see
// chain_keys.hpp) and sets `controls_dirty`; the chain turns them into stage
// settings before its next block. It processes at most kMaxBlockFrames frames
// per call from `input()` into `output_left()` and `output_right()`. Nothing
// is allocated or locked after construction.

#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "tarrow_dsp/analysis/analyzer.hpp"
#include "tarrow_dsp/chain_keys.hpp"
#include "tarrow_dsp/stages/delay_voice.hpp"
#include "tarrow_dsp/stages/equalizer.hpp"
#include "tarrow_dsp/stages/mic_block.hpp"
#include "tarrow_dsp/models/neural_amp.hpp"
#include "tarrow_dsp/stages/reverb.hpp"
#include "tarrow_dsp/primitives/smoothed.hpp"
#include "tarrow_dsp/stages/stage_amp.hpp"
#include "tarrow_dsp/stages/stage_chorus.hpp"
#include "tarrow_dsp/stages/stage_dirt.hpp"
#include "tarrow_dsp/stages/stage_doubler.hpp"
#include "tarrow_dsp/stages/stage_gate.hpp"
#include "tarrow_dsp/stages/stage_metronome.hpp"
#include "tarrow_dsp/stages/stage_octaver.hpp"
#include "tarrow_dsp/stages/stage_overdrive.hpp"
#include "tarrow_dsp/stages/stage_phaser.hpp"
#include "tarrow_dsp/stages/stage_saturator.hpp"
#include "tarrow_dsp/stages/stage_transposer.hpp"
#include "tarrow_dsp/analysis/tuner.hpp"
#include "tarrow_dsp/stages/voicing_bank.hpp"

namespace tarrow_dsp {

// The delay's tempo divisions in beats, picked by the integer part of
// dly.division: 1/1, 1/2, 1/4, 1/4., 1/8, 1/8T, 1/16.
inline constexpr std::array<float, 7> kSyncDivisionBeats = {4.0f, 2.0f, 1.0f, 1.5f, 0.5f, 0.3333333f, 0.25f};

// One amplifier slot: an optional learned model (none is ever loaded in this
// product), the built-in amplifier that runs when the slot has no model, and
// the slot's own output equaliser pair.
struct AmpSlot {
  explicit AmpSlot(float sample_rate);

  std::unique_ptr<NeuralAmp> model;
  BuiltinAmp amp;
  Equalizer eq_left;
  Equalizer eq_right;
};

class Chain {
 public:
  static constexpr std::size_t kAmpSlots = 3;

  // Builds a chain for `sample_rate`, raised to at least 8 kHz and capped at
  // 768 kHz (NaN gives 8 kHz). Every control starts at 0 and every switch off
  // except amp.on; `controls_dirty` starts set.
  explicit Chain(float sample_rate);
  ~Chain();

  Chain(const Chain&) = delete;
  Chain& operator=(const Chain&) = delete;

  float sample_rate() const noexcept { return fs_; }

  std::array<float, kControlCount> controls{};
  std::array<float, kSwitchCount> switches{};
  bool controls_dirty = true;

  // One control or switch by name.
  float& control(Control c) noexcept { return controls[position(c)]; }
  float control(Control c) const noexcept { return controls[position(c)]; }
  float& switch_value(Switch s) noexcept { return switches[position(s)]; }
  bool on(Switch s) const noexcept { return switch_on(switches[position(s)]); }

  // The owner's mono input block.
  std::span<float, kMaxBlockFrames> input() noexcept { return std::span<float, kMaxBlockFrames>(input_); }
  std::span<const float, kMaxBlockFrames> output_left() const noexcept {
    return std::span<const float, kMaxBlockFrames>(output_left_);
  }
  std::span<const float, kMaxBlockFrames> output_right() const noexcept {
    return std::span<const float, kMaxBlockFrames>(output_right_);
  }

  // Processes min(frames, kMaxBlockFrames) frames; frames beyond are neither
  // read nor written. Non-finite input samples and control values are
  // replaced by 0 (in place) before any stage sees them, input samples are
  // limited to +-1e6, and the call runs with flush-to-zero and
  // denormals-are-zero set.
  void process(std::size_t frames) noexcept;

  // The analyser fed from the output loop (before output level, tuner mute
  // and metronome); tone matching reads its frames.
  const Analyzer& analyzer() const noexcept { return analyzer_; }

  // Amplifier slots. Slot 0 is active from construction. Selecting another
  // slot crossfades to it over 15 ms (sine/cosine weights). Setting a model
  // allocates and belongs to the owner's setup, never to the audio thread.
  std::size_t active_amp_slot() const noexcept { return active_slot_; }
  void select_amp_slot(std::size_t slot) noexcept;
  void set_amp_model(std::size_t slot, std::unique_ptr<NeuralAmp> model) noexcept;

  // Read access to stages for inspection.
  const NoiseGate& gate() const noexcept { return gate_; }
  const Transposer& transposer() const noexcept { return transposer_; }
  const BuiltinAmp& builtin_amp(std::size_t slot) const noexcept { return slots_[slot]->amp; }
  const MicBlock& mic(std::size_t k) const noexcept { return mics_[k]; }
  const DelayVoice& delay_voice(std::size_t k) const noexcept { return delays_[k]; }
  const Reverb& reverb() const noexcept { return reverb_; }
  const Metronome& metronome() const noexcept { return metronome_; }

 private:
  void sanitize(std::size_t frames) noexcept;
  void update_controls() noexcept;
  void update_delay() noexcept;
  void run_front(std::size_t frames) noexcept;
  void run_amp(std::size_t frames) noexcept;
  void run_back(std::size_t frames) noexcept;
  void process_amp_slot(std::size_t slot, std::span<float> block) noexcept;

  float fs_;

  std::vector<float> input_;
  std::vector<float> output_left_;
  std::vector<float> output_right_;
  std::vector<float> front_buffer_;
  std::vector<float> dry_buffer_;
  std::vector<float> spare_buffer_;
  std::vector<float> analysis_buffer_;

  // Front stages.
  Smoothed input_gain_;
  Tuner tuner_;
  NoiseGate gate_;
  Saturator saturator_;
  Transposer transposer_;
  Octaver octaver_;
  Overdrive overdrive_;
  Dirt dirt_;
  Phaser phaser_;
  Chorus chorus_;

  // Amplifier.
  std::array<std::unique_ptr<AmpSlot>, kAmpSlots> slots_;
  std::size_t active_slot_ = 0;
  std::size_t previous_slot_ = 0;
  float crossfade_position_ = 1.0f;
  float crossfade_step_;
  Smoothed amp_blend_;

  // Cabinet and output stages.
  VoicingBank voicing_;
  std::array<MicBlock, 2> mics_;
  std::array<DelayVoice, 2> delays_;
  Reverb reverb_;
  Doubler doubler_;
  Analyzer analyzer_;
  Smoothed output_gain_;
  Metronome metronome_;
};

}  // namespace tarrow_dsp
