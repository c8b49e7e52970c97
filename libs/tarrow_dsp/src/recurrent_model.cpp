/*
 * Runs a single-layer LSTM or GRU one sample at a time. The cell's input is the audio sample plus
 * up to eight conditioning values, which are ramped linearly across each block. The constructor
 * checks every weight shape and throws invalid_argument on a mismatch, which lets the noexcept
 * process and step index without checks. Gate pre-activations are built column by column, adding
 * each input's weight row scaled by that input onto the biases. The output is a linear readout of
 * the hidden state, plus the dry sample when residual is set.
 */
#include "tarrow_dsp/models/recurrent_model.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace tarrow_dsp {
namespace {

float sigmoid(float v) { return 1.0f / (1.0f + std::exp(-v)); }

// acc[q] += scale * row[q]. The gate accumulators never overlap the weights;
// saying so lets the compiler vectorise the loop.
void scale_add(float* __restrict acc, const float* __restrict row, float scale, std::size_t n) {
  for (std::size_t q = 0; q < n; ++q) acc[q] += scale * row[q];
}

}  // namespace

RecurrentModel::RecurrentModel(RecurrentWeights weights) : w_(std::move(weights)) {
  // LSTM gates are laid out as input, forget, candidate, output; GRU gates as update, reset,
  // candidate. Each block is hidden units wide.
  gates_ = w_.kind == RecurrentKind::Lstm ? 4 : 3;
  const std::size_t gh = gates_ * w_.hidden;
  if (w_.conditioning_count > kMaxConditioning) throw std::invalid_argument("more than 8 conditioning inputs");
  // Fewer rows than inputs is allowed. Row j multiplies input_[j], and inputs without a row
  // contribute nothing.
  if (w_.input_rows.size() > 1 + w_.conditioning_count) throw std::invalid_argument("more input rows than inputs");
  for (const auto& row : w_.input_rows)
    if (row.size() != gh) throw std::invalid_argument("input row size is not G*H");
  if (w_.input_bias.size() != gh) throw std::invalid_argument("input bias size is not G*H");
  if (w_.recurrent_rows.size() != w_.hidden) throw std::invalid_argument("recurrent row count is not H");
  for (const auto& row : w_.recurrent_rows)
    if (row.size() != gh) throw std::invalid_argument("recurrent row size is not G*H");
  // Only the GRU reads recurrent_bias, so an LSTM may leave it any size.
  if (w_.kind == RecurrentKind::Gru && w_.recurrent_bias.size() != gh)
    throw std::invalid_argument("recurrent bias size is not G*H");
  h_.assign(w_.hidden, 0.0f);
  // The cell state exists only for an LSTM and stays empty for a GRU.
  c_.assign(w_.kind == RecurrentKind::Lstm ? w_.hidden : 0, 0.0f);
  g_.assign(gh, 0.0f);
  r_.assign(gh, 0.0f);
  input_.assign(1 + w_.conditioning_count, 0.0f);
}

void RecurrentModel::set_conditioning_target(std::size_t k, float value) noexcept {
  // An index at or past conditioning_count is ignored.
  if (k < w_.conditioning_count) cond_target_[k] = value;
}

void RecurrentModel::snap_conditioning() noexcept { cond_current_ = cond_target_; }

void RecurrentModel::process(std::span<float> block) noexcept {
  const std::size_t count = w_.conditioning_count;
  // For an empty block nothing ramps, but the loop below still sets every current value to its
  // target.
  if (!block.empty()) {
    const float n = static_cast<float>(block.size());
    // The first sample already moves one step. For example, going from 0 to 1 over a block of 4
    // gives 0.25, 0.5, 0.75, 1.0.
    for (std::size_t k = 0; k < count; ++k) cond_increment_[k] = (cond_target_[k] - cond_current_[k]) / n;
    for (float& s : block) {
      for (std::size_t k = 0; k < count; ++k) cond_current_[k] += cond_increment_[k];
      s = step(s);
    }
  }
  // Exact at the end of the ramp, whatever the rounding of the increments.
  for (std::size_t k = 0; k < count; ++k) cond_current_[k] = cond_target_[k];
}

float RecurrentModel::step(float x) noexcept {
  const std::size_t hs = w_.hidden;
  input_[0] = x;
  for (std::size_t k = 0; k < w_.conditioning_count; ++k) input_[1 + k] = cond_current_[k];

  // g_ starts from the input bias and collects each input's row.
  std::copy(w_.input_bias.begin(), w_.input_bias.end(), g_.begin());
  for (std::size_t j = 0; j < w_.input_rows.size(); ++j) scale_add(g_.data(), w_.input_rows[j].data(), input_[j], g_.size());

  if (w_.kind == RecurrentKind::Lstm) {
    // The whole of g_ is computed from the previous h_ before the unit loop, so updating h_ in
    // place below is safe.
    for (std::size_t i = 0; i < hs; ++i) scale_add(g_.data(), w_.recurrent_rows[i].data(), h_[i], g_.size());
    for (std::size_t u = 0; u < hs; ++u) {
      const float ig = sigmoid(g_[u]);
      const float fg = sigmoid(g_[hs + u]);
      const float cand = std::tanh(g_[2 * hs + u]);
      const float og = sigmoid(g_[3 * hs + u]);
      c_[u] = ig * cand + fg * c_[u];
      h_[u] = og * std::tanh(c_[u]);
    }
  } else {
    // The recurrent part is kept separate in r_ because the reset gate scales only its candidate
    // term (rs * r_ below).
    std::copy(w_.recurrent_bias.begin(), w_.recurrent_bias.end(), r_.begin());
    for (std::size_t i = 0; i < hs; ++i) scale_add(r_.data(), w_.recurrent_rows[i].data(), h_[i], r_.size());
    for (std::size_t u = 0; u < hs; ++u) {
      const float z = sigmoid(g_[u] + r_[u]);
      const float rs = sigmoid(g_[hs + u] + r_[hs + u]);
      const float cand = std::tanh(g_[2 * hs + u] + rs * r_[2 * hs + u]);
      h_[u] = z * h_[u] + (1.0f - z) * cand;
    }
  }

  float out = w_.output_bias;
  // Weights beyond the hidden size, or hidden units beyond the weight count, are ignored.
  const std::size_t units = std::min(hs, w_.output_weights.size());
  for (std::size_t u = 0; u < units; ++u) out += w_.output_weights[u] * h_[u];
  if (w_.residual) out += x;
  return out;
}

}  // namespace tarrow_dsp
