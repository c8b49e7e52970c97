#pragma once

// References for the front of the chain: input level, noise gate, saturator,
// transposer and octaver, written from their formulas with the primitives of
// reference_formulas.hpp and no engine code.
//
// Most arithmetic is in double. The smoothed values are 32-bit floats, as in
// the other references, and so are a few states that a decision hangs on,
// since a decision has no tolerance: the gate's envelope (its open/close
// comparison), the transposer's phase, grains and read positions (where the
// heads read, when a phase wraps and when the grain may change).

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "reference_formulas.hpp"

namespace reference {


// Input level: a 20 ms glide toward the gain of the `input` control.
struct FrontInput {
  Smooth gain;
  explicit FrontInput(double fs) : gain{1, 1, coefficient(0.020, fs)} {}
  void set(double db) { gain.target = static_cast<float>(db_to_gain(db)); }
  double process(double x) { return x * gain.step(); }
};

// Instant-attack envelope with a fixed per-sample release, 6 dB of
// hysteresis, and a gain that moves toward open or shut with 2 ms and 80 ms.
struct FrontGate {
  float envelope = 0;
  double gain = 1;
  bool open = false;
  double attack, release;

  explicit FrontGate(double fs) : attack(coefficient(0.002, fs)), release(coefficient(0.080, fs)) {}

  double process(double x, double threshold_db, bool on) {
    if (!on) {
      gain += (1 - gain) * 0.01;  // 1 % of the way back to unity per sample
      return x * gain;
    }
    const auto a = static_cast<float>(std::fabs(x));
    envelope = a > envelope ? a : a + (envelope - a) * 0.9995f;
    const double level = 20 * std::log10(static_cast<double>(envelope) + 1e-9);
    open = level > (open ? threshold_db - 6 : threshold_db);
    const double target = open ? 1.0 : 0.0;
    gain = target + (gain - target) * (target > gain ? attack : release);
    return x * gain;
  }
};

// The 4x oversampler of the saturator: one history, ring and anti-aliasing
// state that Warmth and Iron both run through.
struct SharedOversampler {
  std::array<std::array<double, 16>, 4> p = polyphase();
  std::array<double, 16> h{};
  std::array<double, 64> ring{};
  std::size_t w = 0;

  // `curve(v)` for each of the four high-rate values, in order.
  template <class Curve>
  double operator()(double x, Curve&& curve) {
    for (int j = 15; j > 0; --j) h[j] = h[j - 1];
    h[0] = x;
    for (int k = 0; k < 4; ++k) {
      double v = 0;
      for (int j = 0; j < 16; ++j) v += h[j] * p[k][j];
      ring[w] = curve(v);
      w = (w + 1) % 64;
    }
    double out = 0;
    for (int t = 0; t < 64; ++t) out += ring[(w + 64 - 1 - t) % 64] * p[t % 4][t / 4];
    return 0.25 * out;
  }
};

// u / (1 + 0.4 |u|) and its antiderivative.
struct WarmthCurve {
  double f(double u) const { return u / (1 + 0.4 * std::fabs(u)); }
  double F(double u) const {
    const double v = std::fabs(0.4 * u);
    return 3.125 * (2 * v - 2 * std::log(1 + v));
  }
};

// tanh with a square term: even harmonics, and DC that the 12 Hz high-pass
// takes out after the oversampler.
inline double iron_curve(double u) {
  const double t = std::tanh(1.15 * u);
  return (t + 0.25 * t * t) * 0.87;
}

struct FrontSaturator {
  Smooth mix;
  int mode = 0;  // 0 Warmth, 1 Iron, 2 Squash
  SharedOversampler oversampler;
  Adaa<WarmthCurve> warmth;
  Section dc_blocker;
  double envelope = 0, attack, release;

  explicit FrontSaturator(double fs)
      : mix{0, 0, coefficient(0.030, fs)}, attack(coefficient(0.002, fs)), release(coefficient(0.120, fs)) {
    dc_blocker.design(Kind::HighPass, fs, 12, 0.707, 0);
  }

  void update(double mix_control, double mode_control, bool on) {
    const double r = std::round(mode_control);  // halves away from zero
    mode = r == 1 ? 1 : r == 2 ? 2 : 0;
    mix.target = on ? static_cast<float>(mix_control) : 0.0f;
  }

  double process(double x) {
    const double m = mix.step();
    if (m < 1e-4) return x;
    double y;
    if (mode == 0) {
      y = oversampler(x, [&](double v) { return warmth(v); });
    } else if (mode == 1) {
      y = dc_blocker.process(oversampler(x, iron_curve));
    } else {
      const double a = std::fabs(x);
      envelope = a + (envelope - a) * (a > envelope ? attack : release);
      y = envelope > 0.126 ? x * 2.2 * std::pow(0.126 / envelope, 0.75) : x * 2.2;
    }
    return x * (1 - m) + y * m;
  }
};

// Two heads half a grain apart over a 50 ms line; the grain is resized to a
// whole number of pitch-period pairs, and only while the second head passes
// the write point.
struct FrontTransposer {
  double fs;
  Line line;
  float base, grain, pending;
  float phase = 0;
  std::uint64_t countdown = 0, reload;

  explicit FrontTransposer(double rate)
      : fs(rate),
        line(static_cast<std::size_t>(0.05 * rate)),
        base(static_cast<float>(0.05 * rate)),
        grain(base),
        pending(base),
        // trunc(0.15 fs) of the exact product: the double one may land a
        // hair below a whole number.
        reload(static_cast<std::uint64_t>(0.15 * rate + 1e-7)) {}

  // Block start while transposing: true when the pitch is to be detected.
  bool detection_due(std::size_t m) {
    if (countdown > m) {
      countdown -= m;
      return false;
    }
    countdown = reload;
    return true;
  }

  // In float steps like the grain it sets: an ulp of grain moves every
  // later read of the heads.
  void set_pitch(float f0) {
    const float period = f0 > 0 ? static_cast<float>(fs) / f0 : 0.0f;
    const float pairs = period > 0 ? std::floor(base / (2 * period)) : 0.0f;
    pending = period >= 8 && pairs >= 1 ? 2 * pairs * period : base;
  }

  float partner(float p) const { return p < grain / 2 ? p + grain / 2 : p - grain / 2; }

  double process(double x, float ratio) {
    line.push(x);
    phase += 1 - ratio;
    if (phase >= grain) {
      phase -= grain;
    } else if (phase < 0) {
      phase += grain;
    }
    float second = partner(phase);
    if (pending != grain && second < 32) {
      phase = phase * pending / grain;
      grain = pending;
      second = partner(phase);
    }
    // The read positions are float sums too: near 4096 samples they round
    // by up to 2.4e-4 of a sample, which full-level noise would show.
    const double y1 = line.read(phase + 1.0f), y2 = line.read(second + 1.0f);
    const double w1 = std::sin(kPi * phase / grain), w2 = std::sin(kPi * second / grain);
    return (w1 * y1 + w2 * y2) / std::max(w1 + w2, 1e-6);
  }
};

// Flip-flops clocked by upward zero crossings: one octave and two octaves
// down, shaped by the input envelope and rounded off by 380 Hz and 260 Hz
// low-passes.
struct FrontOctaver {
  double envelope = 0, s1 = 1, s2 = 1, q = 0;
  std::uint32_t crossings = 0;
  Section low_one, low_two;

  explicit FrontOctaver(double fs) {
    low_one.design(Kind::LowPass, fs, 380, 0.707, 0);
    low_two.design(Kind::LowPass, fs, 260, 0.707, 0);
  }

  double process(double x, double one, double two, double direct) {
    envelope = std::fabs(x) > envelope ? std::fabs(x) : envelope * 0.9997;
    if (x > 0 && q <= 0) {
      s1 = -s1;
      if (crossings % 2 == 1) s2 = -s2;
      ++crossings;
    }
    q = x;
    const double a = low_one.process(s1 * envelope), b = low_two.process(s2 * envelope);
    return two * b * 0.5 + one * a * 0.6 + direct * x;
  }
};

}  // namespace reference
