#pragma once

// Delay lines that advance together and are each read at one fixed
// fractional position, as the reverb's network and diffusers are. Reading
// every line once per sample is most of the reverb's work, so the lines share
// one write index and are read four at a time: each line keeps a copy of its
// first three slots after its last, which makes a line's four interpolation
// taps one contiguous (unwrapped) load, and the four lines' cubic
// interpolations then run in one vector. Each lane does exactly
// cubic_interpolate's arithmetic, so a read equals DelayLine::read_cubic at
// the same tap bit for bit.

#include <array>
#include <cstddef>
#include <vector>

#include "tarrow_dsp/primitives/delay_line.hpp"

namespace tarrow_dsp {

class TapBank {
 public:
  static constexpr std::size_t kMaxLines = 12;

  // `lines` lines (at most kMaxLines) of DelayLine::length_for(min_length)
  // slots each, all zero and read at tap {1, 0} until set_tap.
  TapBank(std::size_t lines, std::size_t min_length);

  std::size_t lines() const noexcept { return lines_; }
  std::size_t size() const noexcept { return mask_ + 1; }

  // Line i's read position; `t.whole` must be in [1, size() - 3], as
  // DelayLine::tap gives for a line no longer than this bank's.
  void set_tap(std::size_t i, DelayLine::Tap t) noexcept { tap_[i] = t; }

  // Every line's cubic read at its tap into out[0, lines()).
  void read(float* out) const noexcept;

  // Moves every line's write index on by one slot (the oldest sample's).
  void advance() noexcept { w_ = (w_ + 1) & mask_; }
  // Overwrites line i's sample at the write index. advance() then write(i, x)
  // for every line is DelayLine::push on each.
  void write(std::size_t i, float x) noexcept {
    float* line = data_.data() + i * stride_;
    line[w_] = x;
    if (w_ < 3) line[mask_ + 1 + w_] = x;  // the copy past the end
  }

 private:
  std::size_t lines_;
  std::size_t mask_;
  std::size_t stride_;
  std::size_t w_ = 0;
  std::vector<float> data_;
  std::array<DelayLine::Tap, kMaxLines> tap_{};
};

}  // namespace tarrow_dsp
