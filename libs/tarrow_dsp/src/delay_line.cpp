#include "tarrow_dsp/primitives/delay_line.hpp"

#include <algorithm>
#include <bit>
#include <limits>

namespace tarrow_dsp {

std::size_t DelayLine::length_for(std::size_t min_length) noexcept {
  constexpr std::size_t kLargest = std::size_t{1} << (std::numeric_limits<std::size_t>::digits - 1);
  if (min_length > kLargest) return kLargest;
  const std::size_t len = std::bit_ceil(min_length);  // bit_ceil(0) == 1
  return len < kMinLength ? kMinLength : len;
}

std::size_t DelayLine::length_for_ms(float milliseconds, float sample_rate) noexcept {
  const double samples = static_cast<double>(milliseconds) * 0.001 * static_cast<double>(sample_rate);
  const std::size_t n = saturating_cast<std::size_t>(samples);
  return length_for(n + 8);  // unsigned wrap intended
}

// A line of 2^62 slots or more cannot be allocated; the bound only keeps the
// signed conversion in tap() defined whatever the size.
DelayLine::DelayLine(std::size_t min_length)
    : data_(length_for(min_length), 0.0f),
      mask_(data_.size() - 1),
      longest_read_(std::min(static_cast<float>(data_.size() - 3), 0x1p62f)) {}

std::vector<DelayLine> make_delay_lines(std::span<const float> lengths_ms, float sample_rate) {
  std::vector<DelayLine> lines;
  lines.reserve(lengths_ms.size());
  for (float ms : lengths_ms) lines.push_back(DelayLine::from_ms(ms, sample_rate));
  return lines;
}

}  // namespace tarrow_dsp
