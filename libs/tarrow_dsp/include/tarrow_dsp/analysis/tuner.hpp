#pragma once

// Fundamental-frequency estimate (YIN-style cumulative-mean-normalised
// difference function) over the last 2048 input samples. The chain feeds it
// every sample and asks for an estimate now and then to size its transposer's
// grains; an estimate costs about a million multiply-adds at 48 kHz.

#include <array>
#include <cstddef>

namespace tarrow_dsp {

class Tuner {
 public:
  static constexpr std::size_t kRingSize = 2048;
  static constexpr std::size_t kWindow = 1024;     // samples compared per lag
  static constexpr std::size_t kMaxLag = 1023;     // lags fit the difference list
  static constexpr float kMinFrequency = 60.0f;
  static constexpr float kMaxFrequency = 1400.0f;
  static constexpr float kMinRms = 0.004f;         // about -48 dBFS
  static constexpr float kThreshold = 0.15f;       // first dip below this wins
  static constexpr float kMaxFallback = 0.5f;      // deepest dip must reach this

  explicit Tuner(float sample_rate) noexcept : fs_(sample_rate) {}

  void push(float sample) noexcept {
    ring_[pos_] = sample;
    pos_ = (pos_ + 1) & (kRingSize - 1);
  }

  // The fundamental in Hz, or 0 when there is none: too quiet, no clear dip,
  // or a best dip that is not a true minimum inside the lag range (the period
  // lies outside it, and any number reported would be wrong). Reads the ring
  // without changing it.
  float detect() noexcept;

  float sample_rate() const noexcept { return fs_; }

 private:
  std::array<float, kMaxLag + 1> diff_{};  // d, then d' in place, by lag
  std::array<float, kRingSize> ring_{};
  std::size_t pos_ = 0;  // next slot to write, i.e. the oldest sample
  float fs_;
  std::array<float, kRingSize> unrolled_{};  // oldest first, rebuilt per estimate
};

}  // namespace tarrow_dsp
