#pragma once

// References for the filter and delay building blocks, written from their
// formulas beside reference_formulas.hpp and sharing no code with the
// engine: the cookbook designs the stage references do not need (band-pass,
// all-pass, notch) and one side of the echo effect, whose read step, tone
// filter, tape drive and line write a changed constant would move.

#include <cmath>
#include <utility>

#include "reference_formulas.hpp"

namespace reference {

enum class AnyKind { LowPass, HighPass, BandPass, Peak, LowShelf, HighShelf, AllPass, Notch };

// Every cookbook shape, stored as 32-bit floats like the engine's sections.
inline Section designed(AnyKind kind, double fs, double f, double q, double db) {
  Section s;
  switch (kind) {
    case AnyKind::LowPass: s.design(Kind::LowPass, fs, f, q, db); return s;
    case AnyKind::HighPass: s.design(Kind::HighPass, fs, f, q, db); return s;
    case AnyKind::Peak: s.design(Kind::Peak, fs, f, q, db); return s;
    case AnyKind::LowShelf: s.design(Kind::LowShelf, fs, f, q, db); return s;
    case AnyKind::HighShelf: s.design(Kind::HighShelf, fs, f, q, db); return s;
    default: break;
  }
  f = f < 10.0 ? 10.0 : std::min(f, 0.49 * fs);
  q = std::max(q, 1e-4);
  const double w = 2.0 * kPi * f / fs, c = std::cos(w), alpha = std::sin(w) / (2.0 * q);
  // Band-pass with 0 dB at its peak, all-pass and notch: the gain is unused.
  double n0 = alpha, n1 = 0, n2 = -alpha;
  if (kind == AnyKind::AllPass) n0 = 1 - alpha, n1 = -2 * c, n2 = 1 + alpha;
  if (kind == AnyKind::Notch) n0 = 1, n1 = -2 * c, n2 = 1;
  const double d0 = 1 + alpha, d1 = -2 * c, d2 = 1 - alpha;
  const auto f32 = [](double v) { return static_cast<double>(static_cast<float>(v)); };
  s.b0 = f32(n0 / d0), s.b1 = f32(n1 / d0), s.b2 = f32(n2 / d0), s.a1 = f32(d1 / d0), s.a2 = f32(d2 / d0);
  return s;
}

// One side of the echo: a line read at a modulated fractional delay, a tone
// section and an optional tape drive in the feedback path. The owner pushes
// the line after reading. The smoothed values, the LFO phase and the read
// position are 32-bit floats, as the engine keeps them: the position is some
// ten thousand samples, and its rounding decides where the cubic read lands.
struct EchoVoice {
  Line line;
  float phase, increment;
  float fs;
  Section tone;
  Smooth time, feedback, wet;
  double drive = 0, depth = 0;
  double feedback_copy = 0;

  struct Out {
    double wet, feedback;
  };

  Out read() {
    const double gain = wet.step();
    const float seconds = time.step();
    feedback_copy = feedback.step();
    phase += increment;
    if (phase >= 1.0f) phase -= 1.0f;
    // The sine's argument, the sine and the sum are rounded to float too: a
    // swing a hair off can round the sum, some ten thousand samples, to the
    // neighbouring float, which moves a read in a noisy passage visibly.
    const float angle = static_cast<float>(2 * kPi) * phase;
    const float swing = static_cast<float>(std::sin(static_cast<double>(angle))) * static_cast<float>(depth) * 0.0022f * fs;
    const double y = line.read(swing + seconds * fs);
    double f = tone.process(y);
    if (drive > 1e-4) {
      const double k = 0.5 * drive, h = 0.6 * k + 1;
      double g = 24 * k + 1;
      // The engine's guard against a drone: the curve's slope at zero times
      // the current feedback, the loop's small-signal gain, is held to 1 by
      // lowering the drive into the curve; the ceiling 1 / h stays.
      if (feedback_copy * g > h) g = h / feedback_copy;
      f = std::tanh(f * g) / h;
    }
    return {gain * y, flush(f)};
  }
};

// The two sides as the chain runs them: each line receives its channel plus
// a feedback sample, its own side's or, with ping-pong, the other's, times
// its own feedback and the owner's scale.
inline std::pair<double, double> echo_pair(EchoVoice& left, EchoVoice& right, bool pingpong, double scale, double x_left,
                                           double x_right) {
  const auto l = left.read();
  const auto r = right.read();
  left.line.push(flush(x_left + (pingpong ? r.feedback : l.feedback) * left.feedback_copy * scale));
  right.line.push(flush(x_right + (pingpong ? l.feedback : r.feedback) * right.feedback_copy * scale));
  return {x_left + l.wet, x_right + r.wet};
}

}  // namespace reference
