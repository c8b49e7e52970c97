#pragma once

// The host bypass's signal: each input channel held back by the chain's
// latency, so that bypassing the plug-in does not move the track in time
// (hosts shift every other track by the latency we report, bypassed or not).
// Samples are kept as doubles, so 32-bit and 64-bit buffers both come out
// bit for bit as they went in. The history is fed on every block, bypassed or
// not, so that switching to bypass continues the input without a gap.

#include <array>
#include <cstddef>
#include <vector>

namespace tarrow_plugin {

class BypassDelay {
 public:
  // Channels beyond this have no history: bypass gives them silence. The
  // plug-in's ports carry one or two.
  static constexpr std::size_t kMaxChannels = 8;

  explicit BypassDelay(std::size_t latency);

  std::size_t latency() const noexcept { return latency_; }

  // Channel `channel` takes `n` samples from `in` (zeros when null) and, when
  // `out` is not null, writes there the input of `latency` samples earlier
  // (zeros before the first input). `in` and `out` may be the same buffer.
  void run(std::size_t channel, const float* in, float* out, std::size_t n) noexcept;
  void run(std::size_t channel, const double* in, double* out, std::size_t n) noexcept;

 private:
  template <class Sample>
  void run_channel(std::size_t channel, const Sample* in, Sample* out, std::size_t n) noexcept;

  std::size_t latency_;
  std::vector<double> history_;  // kMaxChannels rings of latency_ samples
  std::array<std::size_t, kMaxChannels> position_{};
};

}  // namespace tarrow_plugin
