#pragma once

// References for the pedal stages between the front stages and the amplifier
// (overdrive, dirt, phaser, chorus), written straight from their formulas on
// the primitives of reference_formulas.hpp and sharing no code with the
// engine. The LFO phases and increments are 32-bit floats, as the engine
// keeps them: a phase that runs for seconds in double drifts from a float
// one by more than the comparison allows, and that drift says nothing about
// the formulas.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>

#include "reference_formulas.hpp"

namespace reference {

// The cookbook all-pass, which Section does not design: b = (1 - alpha, -2c,
// 1 + alpha), a = (1 + alpha, -2c, 1 - alpha), stored as 32-bit floats like
// Section's coefficients.
inline void design_all_pass(Section& s, double fs, double f, double q) {
  f = f < 10.0 ? 10.0 : std::min(f, 0.49 * fs);
  q = std::max(q, 1e-4);
  const double w = 2.0 * kPi * f / fs, c = std::cos(w), alpha = std::sin(w) / (2.0 * q), a0 = 1 + alpha;
  const auto f32 = [](double v) { return static_cast<double>(static_cast<float>(v)); };
  s.b0 = f32((1 - alpha) / a0), s.b1 = f32(-2 * c / a0), s.b2 = f32((1 + alpha) / a0);
  s.a1 = f32(-2 * c / a0), s.a2 = f32((1 - alpha) / a0);
}

// One LFO step: forward by the increment, back by one cycle on reaching 1.
inline float advance(float phase, float increment) {
  phase += increment;
  return phase >= 1.0f ? phase - 1.0f : phase;
}

// 0.5 + 0.5 sin(2 pi phase): the sweep position of the modulators, 0 to 1.
inline double sweep(float phase) { return 0.5 + 0.5 * std::sin(2 * kPi * phase); }

// The overdrive's biased soft clipper for a drive of 0..1.
struct OverdriveClip {
  double d, c;
  explicit OverdriveClip(double drive) : d(100 * drive + 1), c(0.03 * (d + 1) / (1 + 0.03 * d)) {}
  double f(double u) const {
    const double w = u + 0.03;
    return (d + 1) * w / (1 + d * std::fabs(w)) - c;
  }
  double F(double u) const {
    const double aw = std::fabs(u + 0.03);
    return (d + 1) / d * aw - (d + 1) / (d * d) * std::log(1 + d * aw) - c * u;
  }
};

struct ReferenceOverdrive {
  double fs;
  Section high_pass, mid_peak, tone;
  Oversampled<OverdriveClip> clipper{OverdriveClip(0)};
  Smooth level;
  bool on = false;

  explicit ReferenceOverdrive(double rate) : fs(rate), level{1, 1, coefficient(0.025, rate)} {
    high_pass.design(Kind::HighPass, fs, 720, 0.707, 0);
    mid_peak.design(Kind::Peak, fs, 900, 0.9, 6);
  }
  void update(double dist, double tone_control, double level_control, bool on_) {
    clipper.adaa.curve = OverdriveClip(dist);
    on = on_;
    tone.design(Kind::LowPass, fs, tone_control * 9000 + 700, 0.707, 0);
    level.target = on ? static_cast<float>(level_control + 0.4) : 1.0f;
  }
  double process(double x) {
    if (on) x = tone.process(clipper(mid_peak.process(high_pass.process(x)))) + 0.35 * x;
    return level.step() * x;
  }
};

// The dirt's curve tanh(g u) / h with ln cosh written so that it cannot
// overflow; the constant makes F(0) = 0.
struct DirtCurve {
  double g, h;
  static DirtCurve for_drive(double drive) {
    const double k = 1.6 * drive;
    return {24 * k + 1, 0.6 * k + 1};
  }
  double f(double u) const { return std::tanh(g * u) / h; }
  double F(double u) const {
    const double q = std::fabs(g * u);
    return (q + std::log(1 + std::exp(-2 * q)) - 0.6931472) / (g * h);
  }
};

struct ReferenceDirt {
  double fs;
  Section pre_filter, post_filter;  // the pre-filter passes through until the first update
  Adaa<DirtCurve> drive{DirtCurve::for_drive(0)};
  Smooth volume;
  bool on = false;

  explicit ReferenceDirt(double rate) : fs(rate), volume{1, 1, coefficient(0.025, rate)} {
    post_filter.design(Kind::LowPass, fs, 6500, 0.707, 0);
  }
  void update(double dist, double filter, double volume_control, bool on_) {
    drive.curve = DirtCurve::for_drive(dist);
    on = on_;
    pre_filter.design(Kind::Peak, fs, filter * 4000 + 300, 0.9, 8);
    volume.target = on ? static_cast<float>(volume_control + 0.4) : 1.0f;
  }
  double process(double x) {
    if (on) x = post_filter.process(drive(pre_filter.process(x)));
    return volume.step() * x;
  }
};

struct ReferencePhaser {
  double fs;
  Section sections[4];
  float phase = 0, increment = 0;
  double feedback = 0;
  Smooth depth, mix;

  explicit ReferencePhaser(double rate)
      : fs(rate), depth{0, 0, coefficient(0.030, rate)}, mix{0, 0, coefficient(0.030, rate)} {}
  void update(float rate, bool on) {
    increment = (6.0f * rate + 0.05f) / static_cast<float>(fs);
    depth.target = 0.85f;
    mix.target = on ? 1.0f : 0.0f;
  }
  double process(double x) {
    const double d = depth.step(), m = mix.step();
    if (m < 1e-4) return x;
    phase = advance(phase, increment);
    const double f = 200 * std::pow(2.0, 4 * d * sweep(phase));
    double v = x + 0.45 * feedback;
    for (Section& s : sections) {
      design_all_pass(s, fs, f, 0.7);
      v = s.process(v);
    }
    feedback = flush(v);
    return x + m * (v - x);
  }
};

struct ReferenceChorus {
  double fs;
  Line line;
  float phase1 = 0, phase2 = 0, increment1 = 0, increment2 = 0;
  Smooth depth, mix, feedback;
  double last = 0;

  // The line holds trunc(0.05 fs) samples rounded up to a power of two, and
  // at least 4.
  static std::size_t capacity(float rate) {
    return std::max<std::size_t>(4, std::bit_ceil(static_cast<std::size_t>(0.05f * rate)));
  }

  explicit ReferenceChorus(double rate)
      : fs(rate),
        line(0),
        depth{0, 0, coefficient(0.040, rate)},
        mix{0, 0, coefficient(0.040, rate)},
        feedback{0, 0, coefficient(0.040, rate)} {
    line.buf.assign(capacity(static_cast<float>(rate)), 0.0);
  }
  void update(float rate, float depth_control, float mix_control, float feedback_control, bool on) {
    const float hz = 5.0f * rate + 0.1f;
    increment1 = hz / static_cast<float>(fs);
    increment2 = 1.13f * hz / static_cast<float>(fs);
    depth.target = depth_control;
    mix.target = on ? mix_control : 0.0f;
    feedback.target = feedback_control;
  }
  double process(double x) {
    const double d = depth.step(), m = mix.step(), fb = feedback.step();
    if (m < 1e-4) {
      line.push(x);
      return x;
    }
    line.push(flush(x + fb * last * 0.7));
    const double base = 0.011 * fs, span = d * 0.004 * fs;
    phase1 = advance(phase1, increment1);
    const double y1 = line.read(base + span * sweep(phase1));
    phase2 = advance(phase2, increment2);
    const double y2 = line.read(1.3 * base + span * sweep(phase2));
    last = flush(y1);
    const double left = x + m * (y1 - x), right = x + m * (y2 - x);
    return (left + right) / 2;
  }
};

}  // namespace reference
