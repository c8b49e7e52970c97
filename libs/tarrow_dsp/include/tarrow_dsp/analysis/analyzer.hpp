#pragma once

// Spectral analyser: every 512 samples it looks at the last 1024 (Hann
// window, 1024-point transform) and describes them in one AnalysisFrame:
// level, crest, zero-crossing rate, spectral shape and the share of energy in
// four bands. Tone matching and the room abilities compare recordings by these
// frames. One thread at a time; no locks; nothing allocates after creation.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "tarrow_dsp/primitives/fft.hpp"

namespace tarrow_dsp {

struct AnalysisFrame {
  float rms = 0.0f;
  float peak = 0.0f;
  float crest = 0.0f;     // peak / rms
  float zcr = 0.0f;       // sign changes per sample
  float centroid = 0.0f;  // Hz
  float spread = 0.0f;    // Hz
  float rolloff = 0.0f;   // Hz below which 85 % of the magnitude lies
  float flatness = 0.0f;  // geometric over arithmetic mean of the magnitudes, 0..1
  float flux = 0.0f;      // share of magnitude that rose since the last frame, 0..1
  float low = 0.0f;       // share of magnitude below 150 Hz
  float lowMid = 0.0f;    // 150 .. 600 Hz
  float mid = 0.0f;       // 600 .. 2500 Hz
  float high = 0.0f;      // 2500 Hz and up

  static constexpr std::size_t kFieldCount = 13;
  // The published feature names, in field order.
  static constexpr std::array<std::string_view, kFieldCount> kNames = {
      "rms", "peak", "crest", "zcr", "centroid", "spread", "rolloff",
      "flatness", "flux", "low", "lowMid", "mid", "high"};

  std::array<float, kFieldCount> values() const noexcept {
    return {rms, peak, crest, zcr, centroid, spread, rolloff, flatness, flux, low, lowMid, mid, high};
  }
};

class Analyzer {
 public:
  static constexpr std::size_t kWindow = 1024;
  static constexpr std::size_t kHop = 512;
  static constexpr std::size_t kBins = kWindow / 2 + 1;
  static constexpr std::size_t kFrameRing = 256;

  // About 40 KB; fine on a stack or inside another object.
  explicit Analyzer(float sample_rate) noexcept;

  // Adds samples (non-finite ones as 0) and computes a frame after every 512th.
  void push(std::span<const float> samples) noexcept {
    for (float x : samples) push(x);
  }
  void push(float sample) noexcept {
    ring_[pos_] = std::isfinite(sample) ? sample : 0.0f;
    pos_ = (pos_ + 1) & (kWindow - 1);
    if (++hop_ == kHop) {
      hop_ = 0;
      compute_frame();
    }
  }

  // Frames computed so far (wrapping at 2^32).
  std::uint32_t frame_count() const noexcept { return frame_count_; }

  // Frame k while it is still in the ring of the last 256 frames. The age
  // count - k is taken modulo 2^32, so the ring stays addressable across the
  // counter's wrap.
  std::optional<AnalysisFrame> frame(std::uint32_t k) const noexcept {
    const std::uint32_t age = frame_count_ - k;
    if (age == 0 || age > kFrameRing) return std::nullopt;
    return frames_[k & (kFrameRing - 1)];
  }

  // Computes one frame from the last 1024 samples now, whatever the hop says.
  void compute_frame() noexcept;

  float sample_rate() const noexcept { return fs_; }

 private:
  Fft1024Tables fft_;
  std::array<float, kWindow> window_{};
  std::array<float, kWindow> ring_{};
  std::size_t pos_ = 0;  // next slot to write, i.e. the oldest sample
  std::size_t hop_ = 0;
  std::array<float, kWindow> re_{};
  std::array<float, kWindow> im_{};
  std::array<AnalysisFrame, kFrameRing> frames_{};
  float fs_;
  std::array<float, kBins> magnitude_{};
  std::array<float, kBins> previous_magnitude_{};
  std::uint32_t frame_count_ = 0;
  bool has_previous_ = false;
};

}  // namespace tarrow_dsp
