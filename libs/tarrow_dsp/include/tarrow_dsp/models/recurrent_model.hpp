#pragma once

// A native learned amplifier model: one LSTM or GRU layer over the input
// sample (and up to eight conditioning inputs, such as a gain knob), followed
// by a dense output. Weights are stored row-wise per input element so each
// input scales one contiguous row of G*H gate values.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tarrow_dsp {

enum class RecurrentKind : std::uint8_t { Lstm = 0, Gru = 1 };

inline constexpr std::size_t kMaxConditioning = 8;

// Gate order in every row: LSTM input, forget, cell, output; GRU update,
// reset, candidate.
struct RecurrentWeights {
  RecurrentKind kind = RecurrentKind::Lstm;
  std::size_t hidden = 0;                      // H
  std::size_t conditioning_count = 0;          // 0..8
  std::vector<std::vector<float>> input_rows;  // sample row, then one per conditioning input; each G*H
  std::vector<float> input_bias;               // G*H
  std::vector<std::vector<float>> recurrent_rows;  // H rows of G*H
  std::vector<float> recurrent_bias;           // G*H, GRU only (ignored for LSTM)
  std::vector<float> output_weights;           // up to H
  float output_bias = 0.0f;
  bool residual = false;                       // add the input sample to the output
};

class RecurrentModel {
 public:
  // Throws std::invalid_argument when a row or bias does not hold G*H values,
  // there are more than 1 + conditioning_count input rows, the recurrent rows
  // are not H, or the conditioning count exceeds 8.
  explicit RecurrentModel(RecurrentWeights weights);

  RecurrentKind kind() const noexcept { return w_.kind; }
  std::size_t hidden_size() const noexcept { return w_.hidden; }
  std::size_t conditioning_count() const noexcept { return w_.conditioning_count; }

  // Conditioning inputs ramp linearly from their current values to their
  // targets over the next processed block. Indices at or beyond the
  // conditioning count are ignored.
  void set_conditioning_target(std::size_t k, float value) noexcept;
  // Jumps the current conditioning values to their targets (no ramp).
  void snap_conditioning() noexcept;
  float conditioning_current(std::size_t k) const noexcept { return k < kMaxConditioning ? cond_current_[k] : 0.0f; }

  // In place; keeps the hidden (and cell) state across blocks.
  void process(std::span<float> block) noexcept;

 private:
  float step(float x) noexcept;

  RecurrentWeights w_;
  std::size_t gates_ = 4;
  std::vector<float> h_;
  std::vector<float> c_;
  std::vector<float> g_;
  std::vector<float> r_;
  std::vector<float> input_;
  std::array<float, kMaxConditioning> cond_target_{};
  std::array<float, kMaxConditioning> cond_current_{};
  std::array<float, kMaxConditioning> cond_increment_{};
};

}  // namespace tarrow_dsp
