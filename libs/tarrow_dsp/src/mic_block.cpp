/*
 * Shapes a microphone's colour from a model and the position and distance controls. update blends
 * the convolver's responses, redesigns a presence peak and two shelves, and sets smoothed level
 * and pan targets. place steps those targets once per sample before panning. mic_model_index maps
 * a control value to a model slot.
 */
#include "tarrow_dsp/stages/mic_block.hpp"

#include <cmath>
#include <utility>

#include "tarrow_dsp/primitives/float_safety.hpp"

namespace tarrow_dsp {

std::size_t mic_model_index(float value, std::size_t count) noexcept {
  if (count == 0) return 0;
  // Halves round away from zero: 1.5 picks 2, -0.4 picks 0, and any value at or past count picks
  // the last model.
  const long long rounded = saturating_cast<long long>(std::round(value));  // halves away from zero
  if (rounded <= 0) return 0;
  const auto index = static_cast<unsigned long long>(rounded);
  return index >= count ? count - 1 : static_cast<std::size_t>(index);
}

MicBlock::MicBlock(float sample_rate, float smoothing_coefficient)
    : level_(0.0f, smoothing_coefficient), pan_(0.0f, smoothing_coefficient), fs_(sample_rate) {}

MicBlock::MicBlock(float sample_rate, float smoothing_coefficient, IrSet irs)
    : convolver_(std::move(irs)),
      level_(0.0f, smoothing_coefficient),
      pan_(0.0f, smoothing_coefficient),
      fs_(sample_rate) {}

void MicBlock::update(const MicModel& model, float position, float distance, float level_db, bool phase_inverted,
                      float pan, bool on) noexcept {
  const float p = clamp_nan_low(position, 0.0f, 1.0f);
  const float d = clamp_nan_low(distance, 0.0f, 1.0f);
  convolver_.blend_irs(p, d);

  // Moving position towards 1 lowers the peak's frequency by up to 35% and scales its gain down by
  // up to 70%; distance also takes up to 2.5 dB off.
  presence_.design(BiquadKind::Peak, fs_, model.peak_hz * (1.0f - 0.35f * p), model.peak_q,
                   -2.5f * d + (1.0f - 0.7f * p) * model.peak_db);
  low_shelf_.design(BiquadKind::LowShelf, fs_, model.low_shelf_hz, 0.707f,
                    (1.0f - d) * model.low_shelf_db - 2.0f * d);
  high_shelf_.design(BiquadKind::HighShelf, fs_, model.high_shelf_hz, 0.707f, model.high_shelf_db - 4.0f * d);

  float gain = on ? std::pow(10.0f, level_db / 20.0f) : 0.0f;
  if (phase_inverted) gain = -gain;
  level_.target = gain;
  pan_.target = clamp_nan_low(pan, -1.0f, 1.0f);
}

StereoSample MicBlock::place(float y) noexcept {
  const float level = level_.step();
  const float pan = pan_.step();
  return pan_gains_.apply(y * level, pan);
}

}  // namespace tarrow_dsp
