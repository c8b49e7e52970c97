#pragma once

// One virtual microphone on the cabinet: a presence peak and two shelves
// shaped by the microphone model and bent by where it stands (off the cone
// centre the presence softens; further away the proximity boost fades and the
// top end drops), then a smoothed signed level and pan. With an impulse-
// response set the convolution replaces the tone sections for that path.

#include <array>
#include <cstddef>
#include <span>

#include "tarrow_dsp/primitives/biquad.hpp"
#include "tarrow_dsp/stages/ir_convolver.hpp"
#include "tarrow_dsp/primitives/smoothed.hpp"
#include "tarrow_dsp/stages/stage_pan.hpp"

namespace tarrow_dsp {

struct MicModel {
  float peak_hz;
  float peak_q;
  float peak_db;
  float low_shelf_hz;
  float low_shelf_db;
  float high_shelf_hz;
  float high_shelf_db;
};

// Indexed by the mic model control.
inline constexpr std::array<MicModel, 6> MIC_MODELS = {{
    {5500.0f, 1.2f, 6.0f, 100.0f, 8.0f, 10000.0f, -3.0f},  // Dynamic 57
    {4500.0f, 0.8f, 4.0f, 130.0f, 6.0f, 11000.0f, -1.5f},  // Dynamic 421
    {3000.0f, 0.5f, 1.0f, 110.0f, 9.0f, 8000.0f, -6.0f},   // Ribbon 121
    {8000.0f, 0.7f, 3.0f, 90.0f, 5.0f, 12000.0f, 0.0f},    // Condenser 87
    {6000.0f, 0.9f, 4.0f, 90.0f, 4.0f, 12000.0f, 1.0f},    // Condenser 414
    {4000.0f, 1.0f, 5.0f, 120.0f, 3.0f, 9000.0f, -2.0f},   // Dynamic 906
}};

// The row a mic model control value picks among `count` rows: rounded to the
// nearest integer (halves away from zero), at least 0, at most count - 1; 0
// for NaN or an empty list.
std::size_t mic_model_index(float value, std::size_t count) noexcept;

class MicBlock {
 public:
  // Without responses (the convolution path stays idle); with `irs` the
  // convolution replaces the tone sections.
  MicBlock(float sample_rate, float smoothing_coefficient);
  MicBlock(float sample_rate, float smoothing_coefficient, IrSet irs);

  // Redesigns the tone sections and sets the level and pan targets. Filter
  // state and the smoothed values' current positions carry over.
  void update(const MicModel& model, float position, float distance, float level_db, bool phase_inverted,
              float pan, bool on) noexcept;

  // The microphone signal: the convolution of `amp_out` (the amplifier output
  // before the voicing bank) when responses are present, else `voiced` (the
  // voicing bank's output) through presence peak, low shelf and high shelf.
  float process(float voiced, float amp_out) noexcept {
    if (convolver_.has_irs()) return convolver_.process(amp_out);
    return high_shelf_.process(low_shelf_.process(presence_.process(voiced)));
  }

  // Steps level and pan and places `y` in the stereo field with the
  // constant-power pan law; a negative level inverts polarity.
  StereoSample place(float y) noexcept;

  // Without impulse responses process() is these three sections in order on
  // the voiced signal, so two microphones can run them side by side.
  bool uses_impulse_responses() const noexcept { return convolver_.has_irs(); }
  std::array<Biquad*, 3> filters() noexcept { return {&presence_, &low_shelf_, &high_shelf_}; }

  const Biquad& presence() const noexcept { return presence_; }
  const Biquad& low_shelf() const noexcept { return low_shelf_; }
  const Biquad& high_shelf() const noexcept { return high_shelf_; }
  const Smoothed& level() const noexcept { return level_; }
  const Smoothed& pan() const noexcept { return pan_; }
  const MicConvolver& convolver() const noexcept { return convolver_; }

 private:
  MicConvolver convolver_;
  Biquad presence_;
  Biquad low_shelf_;
  Biquad high_shelf_;
  Smoothed level_;
  Smoothed pan_;
  PanGains pan_gains_;
  float fs_;
};

}  // namespace tarrow_dsp
