#pragma once

// The fixed speaker colour every cabinet path starts from: a band limit of
// 82 Hz to 5.2 kHz (two sections each side, for a steep 4th-order edge) and
// three peaks for the low thump, the boxy low-mid scoop and the upper bite.

#include <array>

#include "tarrow_dsp/primitives/biquad.hpp"

namespace tarrow_dsp {

class VoicingBank {
 public:
  // Storage order: high-pass, high-pass, low-pass, low-pass, peak 105 Hz,
  // peak 430 Hz, peak 2100 Hz.
  enum Section { kHighPass1, kHighPass2, kLowPass1, kLowPass2, kPeak105, kPeak430, kPeak2100, kSectionCount };

  explicit VoicingBank(float sample_rate) noexcept;

  // High-passes, then the three peaks, then the low-passes.
  float process(float x) noexcept {
    x = sections_[kHighPass1].process(x);
    x = sections_[kHighPass2].process(x);
    x = sections_[kPeak105].process(x);
    x = sections_[kPeak430].process(x);
    x = sections_[kPeak2100].process(x);
    x = sections_[kLowPass1].process(x);
    return sections_[kLowPass2].process(x);
  }

  const std::array<Biquad, kSectionCount>& sections() const noexcept { return sections_; }
  float sample_rate() const noexcept { return fs_; }

 private:
  std::array<Biquad, kSectionCount> sections_;
  float fs_;
};

}  // namespace tarrow_dsp
