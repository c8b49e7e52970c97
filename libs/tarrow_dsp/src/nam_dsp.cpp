/*
 * Wraps a foreign model with an optional parameter. Blocks run through the model in chunks no
 * longer than an owned buffer of at least kMaxBlockFrames, and each chunk's output is copied back
 * in place.
 */
#include "tarrow_dsp/models/nam_dsp.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace tarrow_dsp {

NamDsp::NamDsp(std::unique_ptr<ForeignModel> model, std::unique_ptr<ForeignParameter> parameter,
               double sample_rate, int max_block_size)
    : model_(std::move(model)),
      parameter_(std::move(parameter)),
      sample_rate_(sample_rate),
      max_block_size_(max_block_size) {
  if (!model_) throw std::invalid_argument("NamDsp needs a model");
  const std::size_t wanted = max_block_size > 0 ? static_cast<std::size_t>(max_block_size) : 0;
  buffer_.assign(std::max(wanted, kMaxBlockFrames), 0.0f);
}

void NamDsp::process(std::span<float> block) noexcept {
  std::size_t done = 0;
  while (done < block.size()) {
    // A block longer than the buffer goes through in several calls, each writing to the buffer's
    // start before being copied out.
    const std::size_t n = std::min(buffer_.size(), block.size() - done);
    const float* in = block.data() + done;
    float* out = buffer_.data();
    model_->process(&in, &out, static_cast<int>(n));
    std::copy_n(out, n, block.data() + done);
    done += n;
  }
}

void NamDsp::reset() noexcept { model_->reset(sample_rate_, max_block_size_); }

void NamDsp::set_parameter(double value) noexcept {
  if (parameter_) parameter_->set(value);
}

}  // namespace tarrow_dsp
