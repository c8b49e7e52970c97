#include "tarrow_dsp/oversampler.hpp"

#include <numbers>

namespace tarrow_dsp {

PolyphaseFir design_polyphase_fir() noexcept {
  constexpr double pi = std::numbers::pi;
  constexpr double last = static_cast<double>(kPrototypeTaps - 1);
  std::array<double, kPrototypeTaps> taps{};
  double sum = 0.0;
  for (std::size_t n = 0; n < kPrototypeTaps; ++n) {
    const double d = static_cast<double>(n) - 31.5;
    const double h = std::fabs(d) < 1e-6 ? 0.25 : std::sin(d * pi / 4.0) / (pi * d);
    const double x = static_cast<double>(n);
    const double window = 0.35875 - 0.48829 * std::cos(2.0 * pi * x / last) +
                          0.14128 * std::cos(4.0 * pi * x / last) - 0.01168 * std::cos(6.0 * pi * x / last);
    taps[n] = h * window;
    sum += taps[n];
  }
  PolyphaseFir fir;
  for (std::size_t n = 0; n < kPrototypeTaps; ++n) {
    fir.phase[n % kOversampleFactor][n / kOversampleFactor] = static_cast<float>(taps[n] * 4.0 / sum);
  }
  return fir;
}

Oversampler::Oversampler() noexcept : fir_(design_polyphase_fir()) {
  for (std::size_t i = 0; i < kPrototypeTaps; ++i) reversed_[i] = fir_.tap(kPrototypeTaps - 1 - i);
  for (std::size_t j = 0; j < kPolyphaseTaps; ++j) {
    for (std::size_t k = 0; k < kOversampleFactor; ++k) by_tap_[j][k] = fir_.phase[k][j];
  }
}

}  // namespace tarrow_dsp
