#pragma once

// Wrapper around an amplifier model that comes from outside the engine. The
// engine needs only three things of such a model (process one channel, reset
// for a rate and block size, destruction) and one of its optional parameter
// target (set a value), so that is the whole interface here.

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "tarrow_dsp/chain_keys.hpp"  // kMaxBlockFrames

namespace tarrow_dsp {

class ForeignModel {
 public:
  virtual ~ForeignModel() = default;
  // One channel: input[0] holds `frames` samples, output[0] receives them.
  // Called on the audio thread: must not throw.
  virtual void process(const float* const* input, float* const* output, int frames) noexcept = 0;
  virtual void reset(double sample_rate, int max_block_size) noexcept = 0;
};

class ForeignParameter {
 public:
  virtual ~ForeignParameter() = default;
  virtual void set(double value) noexcept = 0;
};

class NamDsp {
 public:
  // Throws std::invalid_argument for a missing model, so every later call has
  // a model to go to. The output buffer is sized here for the larger of
  // max_block_size and kMaxBlockFrames: processing never allocates.
  NamDsp(std::unique_ptr<ForeignModel> model, std::unique_ptr<ForeignParameter> parameter,
         double sample_rate, int max_block_size);

  // In place. A block longer than the buffer goes to the model in pieces of
  // at most the buffer's length rather than growing the buffer.
  void process(std::span<float> block) noexcept;
  // Resets the model for the stored sample rate and maximum block size.
  void reset() noexcept;
  // Passes the value to the parameter target, if there is one.
  void set_parameter(double value) noexcept;

  double sample_rate() const noexcept { return sample_rate_; }
  int max_block_size() const noexcept { return max_block_size_; }
  std::size_t buffer_capacity() const noexcept { return buffer_.size(); }

 private:
  std::unique_ptr<ForeignModel> model_;
  std::unique_ptr<ForeignParameter> parameter_;
  std::vector<float> buffer_;
  double sample_rate_;
  int max_block_size_;
};

}  // namespace tarrow_dsp
