#pragma once

// Small references for the stage tests, written straight from the signal
// formulas (cookbook sections, power-of-two delay lines with a Catmull-Rom
// read, the windowed-sinc 4x oversampler, first-order antiderivative
// anti-aliasing) and sharing no code with the engine, so that a changed
// constant in the engine shows up as a difference from them.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <vector>

namespace reference {

constexpr double kPi = std::numbers::pi;

inline double db_to_gain(double db) { return std::pow(10.0, db / 20.0); }

inline float coefficient(double tau, double fs) { return static_cast<float>(std::exp(-1.0 / (tau * fs))); }

struct Smooth {
  float current, target, coeff;
  float step() { return current = (current - target) * coeff + target; }
};

enum class Kind { LowPass, HighPass, Peak, LowShelf, HighShelf };

// One cookbook section in transposed direct form II.
struct Section {
  double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
  double z1 = 0, z2 = 0;

  void design(Kind kind, double fs, double f, double q, double db) {
    f = f < 10.0 ? 10.0 : std::min(f, 0.49 * fs);
    q = std::max(q, 1e-4);
    const double w = 2.0 * kPi * f / fs, s = std::sin(w), c = std::cos(w), alpha = s / (2.0 * q);
    const double A = std::pow(10.0, db / 40.0), r = 2.0 * std::sqrt(A) * alpha;
    double n0 = 0, n1 = 0, n2 = 0, d0 = 0, d1 = 0, d2 = 0;
    switch (kind) {
      case Kind::LowPass: n0 = (1 - c) / 2, n1 = 1 - c, n2 = (1 - c) / 2, d0 = 1 + alpha, d1 = -2 * c, d2 = 1 - alpha; break;
      case Kind::HighPass: n0 = (1 + c) / 2, n1 = -(1 + c), n2 = (1 + c) / 2, d0 = 1 + alpha, d1 = -2 * c, d2 = 1 - alpha; break;
      case Kind::Peak: n0 = 1 + alpha * A, n1 = -2 * c, n2 = 1 - alpha * A, d0 = 1 + alpha / A, d1 = -2 * c, d2 = 1 - alpha / A; break;
      case Kind::LowShelf:
        n0 = A * ((A + 1) - (A - 1) * c + r), n1 = 2 * A * ((A - 1) - (A + 1) * c), n2 = A * ((A + 1) - (A - 1) * c - r);
        d0 = (A + 1) + (A - 1) * c + r, d1 = -2 * ((A - 1) + (A + 1) * c), d2 = (A + 1) + (A - 1) * c - r;
        break;
      case Kind::HighShelf:
        n0 = A * ((A + 1) + (A - 1) * c + r), n1 = -2 * A * ((A - 1) + (A + 1) * c), n2 = A * ((A + 1) + (A - 1) * c - r);
        d0 = (A + 1) - (A - 1) * c + r, d1 = 2 * ((A - 1) - (A + 1) * c), d2 = (A + 1) - (A - 1) * c - r;
        break;
    }
    // Stored as 32-bit floats, as the engine keeps them: near-DC poles are
    // sensitive enough to that rounding to be seen in a long note.
    const auto f32 = [](double v) { return static_cast<double>(static_cast<float>(v)); };
    b0 = f32(n0 / d0), b1 = f32(n1 / d0), b2 = f32(n2 / d0), a1 = f32(d1 / d0), a2 = f32(d2 / d0);
  }
  double process(double x) {
    const double y = b0 * x + z1;
    z1 = b1 * x - a1 * y + z2;
    z2 = b2 * x - a2 * y;
    return y;
  }
};

inline double flush(double v) { return std::fabs(v) < 1e-18 ? 0.0 : v; }

inline double catmull_rom(double xm1, double x0, double x1, double x2, double u) {
  const double c1 = 0.5 * (x1 - xm1), c2 = xm1 - 2.5 * x0 + 2 * x1 - 0.5 * x2, c3 = 0.5 * (x2 - xm1) + 1.5 * (x0 - x1);
  return ((c3 * u + c2) * u + c1) * u + x0;
}

// A power-of-two line of at least n + 8 samples; `at(d)` is the sample d
// writes before the most recent one.
struct Line {
  std::vector<double> buf;
  std::size_t w = 0;
  explicit Line(std::size_t n) {
    std::size_t size = 4;
    while (size < n + 8) size *= 2;
    buf.assign(size, 0.0);
  }
  static Line for_ms(double ms, double fs) { return Line(static_cast<std::size_t>(ms * 0.001 * fs)); }
  std::size_t mask() const { return buf.size() - 1; }
  void push(double x) { buf[w = (w + 1) & mask()] = x; }
  double at(std::size_t d) const { return buf[(w - d) & mask()]; }
  double read(double t) const {
    t = std::clamp(t, 1.0, static_cast<double>(buf.size() - 3));
    const auto a = static_cast<std::size_t>(t);
    const double u = t - static_cast<double>(a);
    return catmull_rom(buf[(w - a + 1) & mask()], at(a), at(a + 1), at(a + 2), u);
  }
};

// First-order antiderivative anti-aliasing of a curve with f and F.
template <class Curve>
struct Adaa {
  Curve curve;
  double prev = 0;
  bool primed = false;
  double operator()(double u) {
    double y;
    if (!primed) {
      y = curve.f(u);
      primed = true;
    } else if (std::fabs(u - prev) >= 1e-4) {
      y = (curve.F(u) - curve.F(prev)) / (u - prev);
    } else {
      y = curve.f(0.5 * (u + prev));
    }
    prev = u;
    return y;
  }
};

// 64-tap Blackman-Harris windowed sinc at an eighth of the high rate, DC
// gain 4, split into four phases of 16.
inline std::array<std::array<double, 16>, 4> polyphase() {
  std::array<double, 64> tap{};
  double sum = 0;
  for (int n = 0; n < 64; ++n) {
    const double d = n - 31.5;
    const double h = std::fabs(d) < 1e-6 ? 0.25 : std::sin(d * kPi / 4) / (kPi * d);
    const double win = 0.35875 - 0.48829 * std::cos(2 * kPi * n / 63) + 0.14128 * std::cos(4 * kPi * n / 63) -
                       0.01168 * std::cos(6 * kPi * n / 63);
    sum += tap[n] = h * win;
  }
  std::array<std::array<double, 16>, 4> p{};
  for (int n = 0; n < 64; ++n) p[n % 4][n / 4] = tap[n] * 4.0 / sum;
  return p;
}

// The 4x oversampler around an anti-aliased curve.
template <class Curve>
struct Oversampled {
  std::array<std::array<double, 16>, 4> p = polyphase();
  std::array<double, 16> h{};
  std::array<double, 64> ring{};
  std::size_t w = 0;
  Adaa<Curve> adaa;
  explicit Oversampled(Curve c) : adaa{c} {}
  double operator()(double x) {
    for (int j = 15; j > 0; --j) h[j] = h[j - 1];
    h[0] = x;
    for (int k = 0; k < 4; ++k) {
      double v = 0;
      for (int j = 0; j < 16; ++j) v += h[j] * p[k][j];
      ring[w] = adaa(v);
      w = (w + 1) % 64;
    }
    double out = 0;
    for (int t = 0; t < 64; ++t) out += ring[(w + 64 - 1 - t) % 64] * p[t % 4][t / 4];
    return 0.25 * out;
  }
};

}  // namespace reference
