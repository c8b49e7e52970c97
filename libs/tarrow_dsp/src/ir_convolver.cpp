/*
 * Runs uniformly partitioned FFT convolution with impulse responses blended over a
 * position-distance grid. Taps are split into kIrBlock pieces and each piece is transformed.
 * blend_irs bilinearly mixes the four corner spectra into the active partitions. process feeds a
 * block FIFO, and each full block triggers convolve_block, so output lags input by one block. With
 * no responses, samples pass through unchanged.
 */
#include "tarrow_dsp/stages/ir_convolver.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "tarrow_dsp/primitives/float_safety.hpp"

namespace tarrow_dsp {

ImpulseResponse partition_impulse_response(std::span<const float> taps, const Fft128Tables& tables) {
  // Rounds up, so 2.5 blocks' worth of taps takes 3 partitions, and an empty tap list still gets
  // one partition.
  const std::size_t count = std::max<std::size_t>(1, (taps.size() + kIrBlock - 1) / kIrBlock);
  ImpulseResponse ir;
  ir.re.assign(count, IrBins{});
  ir.im.assign(count, IrBins{});
  for (std::size_t p = 0; p < count; ++p) {
    const std::size_t begin = p * kIrBlock;
    const std::size_t end = std::min(taps.size(), begin + kIrBlock);
    // Only the first kIrBlock bins receive taps; the rest stay zero from IrBins{} and act as the
    // padding that keeps the circular product from wrapping.
    for (std::size_t i = begin; i < end; ++i) ir.re[p][i - begin] = taps[i];
    tables.forward(ir.re[p], ir.im[p]);
  }
  return ir;
}

// Picks the first breakpoint at or above value, and returns the cell below it with the fraction
// inside that cell. With breakpoints 0, 0.5, 1 and value 0.75, g is 2, giving cell 1 and weight
// 0.5. Values above the last breakpoint fall in the top cell with weight clamped to 1. Values at
// or below the first breakpoint get the default cell.
BlendCell find_blend_cell(std::span<const float> bp, float value) noexcept {
  if (bp.size() < 2) return {};
  std::size_t g = bp.size() - 1;
  for (std::size_t i = 0; i < bp.size(); ++i) {
    if (bp[i] >= value) {
      g = i;
      break;
    }
  }
  if (g == 0) return {};
  const float span = bp[g] - bp[g - 1];
  const float weight = span > 0.0f ? clamp_nan_low((value - bp[g - 1]) / span, 0.0f, 1.0f) : 0.0f;
  return {g - 1, weight};
}

MicConvolver::MicConvolver() = default;

MicConvolver::MicConvolver(IrSet set) : set_(std::move(set)) {
  if (set_.irs.empty()) return;
  if (set_.partitions == 0) throw std::invalid_argument("impulse responses need at least one partition");
  for (const auto& ir : set_.irs) {
    if (ir.re.size() < set_.partitions || ir.im.size() < set_.partitions)
      throw std::invalid_argument("impulse response shorter than the partition count");
  }
  const std::size_t np = set_.position_breakpoints.size();
  const std::size_t nd = set_.distance_breakpoints.size();
  if (np == 0 || nd == 0) throw std::invalid_argument("impulse-response grid needs breakpoints");
  // One response index per position for each distance row, read as grid[p + np * d] in blend_irs.
  if (set_.grid.size() != np * nd) throw std::invalid_argument("impulse-response grid has the wrong size");
  for (std::uint32_t entry : set_.grid) {
    if (entry >= set_.irs.size()) throw std::invalid_argument("impulse-response grid names a missing response");
  }
  active_re_.assign(set_.partitions, IrBins{});
  active_im_.assign(set_.partitions, IrBins{});
  fdl_re_.assign(set_.partitions, IrBins{});
  fdl_im_.assign(set_.partitions, IrBins{});
}

void MicConvolver::blend_irs(float position, float distance) noexcept {
  if (set_.irs.empty()) return;
  position = clamp_nan_low(position, 0.0f, 1.0f);
  distance = clamp_nan_low(distance, 0.0f, 1.0f);
  // Unchanged clamped controls skip the remix; blend_count_ counts only real remixes.
  if (blended_ && position == last_position_ && distance == last_distance_) return;
  blended_ = true;
  last_position_ = position;
  last_distance_ = distance;
  ++blend_count_;

  const auto& pbp = set_.position_breakpoints;
  const auto& dbp = set_.distance_breakpoints;
  const BlendCell pc = find_blend_cell(pbp, position);
  const BlendCell dc = find_blend_cell(dbp, distance);
  const std::size_t plast = pbp.size() - 1;
  const std::size_t dlast = dbp.size() - 1;
  // The min calls keep the upper corner inside the grid when the cell is the top one or an axis
  // has a single breakpoint, where cell + 1 would run past the end.
  const std::size_t p0 = std::min(pc.cell, plast);
  const std::size_t p1 = std::min(pc.cell + 1, plast);
  const std::size_t d0 = std::min(dc.cell, dlast);
  const std::size_t d1 = std::min(dc.cell + 1, dlast);
  const float h = pc.weight;
  const float o = dc.weight;
  const std::size_t stride = pbp.size();
  const std::uint32_t corner_ir[4] = {set_.grid[p0 + stride * d0], set_.grid[p1 + stride * d0],
                                      set_.grid[p0 + stride * d1], set_.grid[p1 + stride * d1]};
  // Bilinear weights summing to 1: with h = 0.25 and o = 0.5 they are 0.375, 0.125, 0.375 and
  // 0.125.
  const float corner_w[4] = {(1.0f - h) * (1.0f - o), h * (1.0f - o), (1.0f - h) * o, h * o};

  for (std::size_t i = 0; i < set_.partitions; ++i) {
    IrBins& re = active_re_[i];
    IrBins& im = active_im_[i];
    re.fill(0.0f);
    im.fill(0.0f);
    for (int c = 0; c < 4; ++c) {
      if (!(corner_w[c] > 0.0f)) continue;
      const ImpulseResponse& ir = set_.irs[corner_ir[c]];
      for (std::size_t k = 0; k < kIrFft; ++k) {
        re[k] += corner_w[c] * ir.re[i][k];
        im[k] += corner_w[c] * ir.im[i][k];
      }
    }
  }
}

float MicConvolver::process(float x) noexcept {
  if (set_.irs.empty()) return x;
  // The new sample goes in the upper half of history_, while the lower half still holds the
  // previous block, so each transform covers two blocks as overlap-save needs.
  history_[kIrBlock + fifo_pos_] = x;
  const float out = output_[fifo_pos_];
  if (++fifo_pos_ == kIrBlock) {
    convolve_block();
    fifo_pos_ = 0;
  }
  return out;
}

void MicConvolver::convolve_block() noexcept {
  const std::size_t p = set_.partitions;
  if (p == 0) return;
  IrBins& xr = fdl_re_[slot_];
  IrBins& xi = fdl_im_[slot_];
  xr = history_;
  xi.fill(0.0f);
  tables_.forward(xr, xi);

  acc_re_.fill(0.0f);
  acc_im_.fill(0.0f);
  for (std::size_t i = 0; i < p; ++i) {
    // Partition i meets the input spectrum from i blocks ago; slot_ marks the newest entry in this
    // ring of spectra.
    const std::size_t s = (slot_ + p - i) % p;
    const IrBins& ar = fdl_re_[s];
    const IrBins& ai = fdl_im_[s];
    const IrBins& hr = active_re_[i];
    const IrBins& hi = active_im_[i];
    for (std::size_t k = 0; k < kIrFft; ++k) {
      acc_re_[k] += ar[k] * hr[k] - ai[k] * hi[k];
      acc_im_[k] += ar[k] * hi[k] + ai[k] * hr[k];
    }
  }
  tables_.inverse(acc_re_, acc_im_);
  // Only the second half of the inverse is free of wrap-around, and it becomes the next block's
  // output; the upper half of history_ then moves down to serve as the older block.
  std::copy(acc_re_.begin() + kIrBlock, acc_re_.end(), output_.begin());
  std::copy(history_.begin() + kIrBlock, history_.end(), history_.begin());
  slot_ = (slot_ + 1) % p;
}

}  // namespace tarrow_dsp
