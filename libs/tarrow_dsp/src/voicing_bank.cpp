/*
 * Builds a fixed voicing filter set once at the given rate: two high-pass sections at 82 Hz, two
 * low-pass sections at 5.2 kHz, and three peaking bands that boost 105 Hz and 2.1 kHz and cut 430
 * Hz.
 */
#include "tarrow_dsp/stages/voicing_bank.hpp"

namespace tarrow_dsp {

VoicingBank::VoicingBank(float sample_rate) noexcept : fs_(sample_rate) {
  sections_[kHighPass1] = Biquad::designed(BiquadKind::HighPass, fs_, 82.0f, 0.72f, 0.0f);
  sections_[kHighPass2] = Biquad::designed(BiquadKind::HighPass, fs_, 82.0f, 0.72f, 0.0f);
  sections_[kLowPass1] = Biquad::designed(BiquadKind::LowPass, fs_, 5200.0f, 0.72f, 0.0f);
  sections_[kLowPass2] = Biquad::designed(BiquadKind::LowPass, fs_, 5200.0f, 0.72f, 0.0f);
  sections_[kPeak105] = Biquad::designed(BiquadKind::Peak, fs_, 105.0f, 1.6f, 4.5f);
  sections_[kPeak430] = Biquad::designed(BiquadKind::Peak, fs_, 430.0f, 1.1f, -4.0f);
  sections_[kPeak2100] = Biquad::designed(BiquadKind::Peak, fs_, 2100.0f, 1.4f, 3.5f);
}

}  // namespace tarrow_dsp
