/*
 * Delays each channel by a fixed number of samples. One ring of latency doubles per channel is
 * kept in a single buffer, so float and double blocks share the same history.
 */
#include "tarrow_plugin/bypass_delay.hpp"

#include <algorithm>

namespace tarrow_plugin {

BypassDelay::BypassDelay(std::size_t latency) : latency_(latency), history_(kMaxChannels * latency, 0.0) {}

template <class Sample>
void BypassDelay::run_channel(std::size_t channel, const Sample* in, Sample* out, std::size_t n) noexcept {
  // Channels past kMaxChannels have no ring and output silence.
  if (channel >= kMaxChannels) {
    if (out != nullptr) std::fill_n(out, n, Sample(0));
    return;
  }
  // With zero latency the call is a plain copy (skipped when in place), or silence when there is
  // no input.
  if (latency_ == 0) {
    if (out == nullptr) return;
    if (in == nullptr) {
      std::fill_n(out, n, Sample(0));
    } else if (in != out) {
      std::copy_n(in, n, out);
    }
    return;
  }
  double* ring = history_.data() + channel * latency_;
  std::size_t at = position_[channel];
  for (std::size_t i = 0; i < n; ++i) {
    // Reading before writing lets in and out be the same buffer. With a latency of 3, an input
    // sample at frame i comes out at frame i + 3.
    const double held = ring[at];
    ring[at] = in != nullptr ? static_cast<double>(in[i]) : 0.0;  // read before out[i] is written
    if (out != nullptr) out[i] = static_cast<Sample>(held);
    if (++at == latency_) at = 0;
  }
  position_[channel] = at;
}

void BypassDelay::run(std::size_t channel, const float* in, float* out, std::size_t n) noexcept {
  run_channel(channel, in, out, n);
}

void BypassDelay::run(std::size_t channel, const double* in, double* out, std::size_t n) noexcept {
  run_channel(channel, in, out, n);
}

}  // namespace tarrow_plugin
