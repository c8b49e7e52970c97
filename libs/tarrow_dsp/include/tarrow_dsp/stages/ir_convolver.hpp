#pragma once

// Cabinet impulse-response convolution for one microphone: uniformly
// partitioned overlap-save (64-sample blocks, 128-point transforms) over a
// response blended bilinearly, in the frequency domain, from the four measured
// responses around the current microphone position and distance.
//
// Everything is sized at construction; blend_irs, process and convolve_block
// never allocate. An empty response set is the normal case in the delivered
// chain: then has_irs() is false and the owner does not run this path at all.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tarrow_dsp/primitives/fft.hpp"

namespace tarrow_dsp {

inline constexpr std::size_t kIrBlock = 64;
inline constexpr std::size_t kIrFft = 128;

using IrBins = std::array<float, kIrFft>;

// One measured response as the spectra of its consecutive 64-sample
// segments, each zero-padded to 128 samples.
struct ImpulseResponse {
  std::vector<IrBins> re;
  std::vector<IrBins> im;

  std::size_t partitions() const noexcept { return re.size(); }
};

// Splits a time-domain response into 64-sample partitions (the last one
// zero-filled) and transforms each. An empty response gives one silent
// partition.
ImpulseResponse partition_impulse_response(std::span<const float> taps, const Fft128Tables& tables);

// A response set on a grid of microphone positions and distances.
struct IrSet {
  std::vector<ImpulseResponse> irs;
  std::vector<float> position_breakpoints;  // ascending, within [0, 1]
  std::vector<float> distance_breakpoints;  // ascending, within [0, 1]
  // Entry i + position_count * j names the response measured at position
  // breakpoint i and distance breakpoint j.
  std::vector<std::uint32_t> grid;
  // Partitions used from each response (P); every response must have at least
  // this many.
  std::size_t partitions = 0;
};

// Where a coordinate falls among its breakpoints: the lower grid index and the
// weight of the next one.
struct BlendCell {
  std::size_t cell = 0;
  float weight = 0.0f;
};
BlendCell find_blend_cell(std::span<const float> breakpoints, float value) noexcept;

class MicConvolver {
 public:
  // No responses: has_irs() is false and nothing below does any work.
  MicConvolver();
  // Throws std::invalid_argument when the set breaks its invariants (a grid
  // entry naming a missing response, a response shorter than P, P = 0 with
  // responses present, a grid of the wrong size or no breakpoints).
  explicit MicConvolver(IrSet set);

  bool has_irs() const noexcept { return !set_.irs.empty(); }
  std::size_t partitions() const noexcept { return set_.partitions; }

  // Recomputes the active response for a microphone position and distance
  // (each clamped to [0, 1], NaN as 0). Does nothing without responses or
  // when the clamped pair equals the last one blended.
  void blend_irs(float position, float distance) noexcept;

  // One sample in, one sample out; the output lags the input by 64 samples.
  float process(float x) noexcept;

  // Convolves the 64 samples gathered in the input history and fills the
  // output block.
  void convolve_block() noexcept;

  // The blended spectrum of partition i (for inspection).
  const IrBins& active_re(std::size_t i) const noexcept { return active_re_[i]; }
  const IrBins& active_im(std::size_t i) const noexcept { return active_im_[i]; }
  // How many times a blend was actually computed.
  std::uint64_t blend_count() const noexcept { return blend_count_; }

 private:
  IrSet set_;
  std::vector<IrBins> active_re_;
  std::vector<IrBins> active_im_;
  std::vector<IrBins> fdl_re_;
  std::vector<IrBins> fdl_im_;
  Fft128Tables tables_;
  std::size_t slot_ = 0;
  std::array<float, kIrFft> history_{};
  std::size_t fifo_pos_ = 0;
  std::array<float, kIrBlock> output_{};
  IrBins acc_re_{};
  IrBins acc_im_{};
  bool blended_ = false;
  float last_position_ = 0.0f;
  float last_distance_ = 0.0f;
  std::uint64_t blend_count_ = 0;
};

}  // namespace tarrow_dsp
