#include "tarrow_dsp/primitives/oversampler.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <numbers>
#include <vector>

#include "tarrow_dsp/primitives/curves.hpp"

namespace {

using tarrow_dsp::Oversampler;

TEST(PolyphaseFir, PrototypeIsSymmetricWithDcGainFour) {
  const auto fir = tarrow_dsp::design_polyphase_fir();
  double sum = 0.0;
  for (std::size_t n = 0; n < 64; ++n) {
    sum += fir.tap(n);
    EXPECT_NEAR(fir.tap(n), fir.tap(63 - n), 1e-7) << n;
  }
  EXPECT_NEAR(sum, 4.0, 1e-5);
  // Phase p holds taps 4k + p: the centre taps (31 and 32) are the largest
  // and sit in phases 3 and 0 at k = 7 and 8.
  EXPECT_EQ(fir.phase[3][7], fir.tap(31));
  EXPECT_EQ(fir.phase[0][8], fir.tap(32));
  EXPECT_EQ(*std::max_element(fir.phase[0].begin(), fir.phase[0].end()), fir.tap(32));
}

TEST(Oversampler, IdentityCurveIsAPureDelayWithUnitDcGain) {
  Oversampler os;
  const auto identity = [](float v) { return v; };
  // DC: settles at exactly the input level (the filter pair's DC gain is 1).
  float y = 0.0f;
  for (int i = 0; i < 200; ++i) y = os.process(0.5f, identity);
  EXPECT_NEAR(y, 0.5f, 0.5e-3f);

  // A band-limited signal comes out delayed by kLatency samples.
  Oversampler os2;
  std::vector<float> x(2000), out(2000);
  for (std::size_t n = 0; n < x.size(); ++n) {
    const double t = static_cast<double>(n) / 48000.0;
    x[n] = static_cast<float>(0.6 * std::sin(2 * std::numbers::pi * 440.0 * t) +
                              0.3 * std::sin(2 * std::numbers::pi * 3100.0 * t + 1.0));
    out[n] = os2.process(x[n], identity);
  }
  float max_err = 0.0f;
  for (std::size_t n = 200; n < x.size(); ++n) {
    max_err = std::max(max_err, std::fabs(out[n] - x[n - Oversampler::kLatency]));
  }
  EXPECT_LT(max_err, 2e-3f);
}

// Hard clipper with its antiderivative for the anti-aliasing variant.
struct HardClip {
  float f(float u) const { return std::clamp(u, -1.0f, 1.0f); }
  double F(float u) const {
    const double a = std::fabs(u);
    return a <= 1.0 ? 0.5 * double(u) * u : a - 0.5;
  }
};

// Power that lands on the harmonics of a bin-centred tone versus everything
// else (the aliases, which fold onto non-harmonic bins), in dB, over the bins
// below `top_bin`.
double alias_to_harmonic_db(const std::vector<float>& y, std::size_t bin, std::size_t top_bin) {
  const std::size_t n = y.size();
  double harmonic = 0.0, alias = 0.0;
  for (std::size_t k = 1; k < top_bin; ++k) {
    double re = 0.0, im = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      const double ph = 2.0 * std::numbers::pi * double(k) * double(i) / double(n);
      re += y[i] * std::cos(ph);
      im -= y[i] * std::sin(ph);
    }
    const double p = re * re + im * im;
    (k % bin == 0 ? harmonic : alias) += p;
  }
  return 10.0 * std::log10(alias / harmonic);
}

TEST(Oversampler, ReducesAliasingOfAHardClipper) {
  constexpr std::size_t kN = 2048, kBin = 53;  // about 1242 Hz at 48 kHz
  constexpr std::size_t kSkip = 256;
  std::vector<float> naive(kN), over(kN), over_aa(kN);
  Oversampler os, os_aa;
  const HardClip clip;
  for (std::size_t i = 0; i < kN + kSkip; ++i) {
    const float x = 3.0f * static_cast<float>(std::sin(2 * std::numbers::pi * double(kBin) * double(i) / kN));
    const float a = clip.f(x);
    const float b = os.process(x, [&](float v) { return clip.f(v); });
    const float c = os_aa.process_anti_aliased(x, clip);
    if (i >= kSkip) {
      naive[i - kSkip] = a;
      over[i - kSkip] = b;
      over_aa[i - kSkip] = c;
    }
  }
  // Measured: whole band -40 / -57 / -58 dB; below 10 kHz -47 / -73 / -105 dB.
  // The decimator's transition band straddles the base-rate Nyquist, so the
  // aliases that remain sit near the top; below 10 kHz the filter is clean
  // and the anti-aliasing removes most of what the 4x rate still folds.
  const std::size_t whole = kN / 2, lower = kN * 10000 / 48000;
  const double naive_db = alias_to_harmonic_db(naive, kBin, whole);
  const double over_db = alias_to_harmonic_db(over, kBin, whole);
  EXPECT_LT(over_db, naive_db - 12.0) << naive_db << " " << over_db;
  const double naive_low_db = alias_to_harmonic_db(naive, kBin, lower);
  const double over_low_db = alias_to_harmonic_db(over, kBin, lower);
  const double aa_low_db = alias_to_harmonic_db(over_aa, kBin, lower);
  EXPECT_LT(over_low_db, naive_low_db - 20.0) << naive_low_db << " " << over_low_db;
  EXPECT_LT(aa_low_db, over_low_db - 20.0) << over_low_db << " " << aa_low_db;
}

// Records which branch the anti-aliasing took.
struct RecordingCurve {
  mutable std::vector<float> f_args;
  mutable std::vector<float> F_args;
  float f(float u) const {
    f_args.push_back(u);
    return 2.0f * u;
  }
  double F(float u) const {
    F_args.push_back(u);
    return double(u) * u;
  }
};

TEST(AntiAlias, BranchesByStepSize) {
  tarrow_dsp::AntiAlias aa;
  RecordingCurve c;
  EXPECT_EQ(aa.apply(c, 0.5f), 1.0f);  // not primed: plain curve
  EXPECT_EQ(c.f_args, std::vector<float>{0.5f});
  // Equal successive inputs use the midpoint, never 0/0.
  EXPECT_EQ(aa.apply(c, 0.5f), 1.0f);
  EXPECT_TRUE(c.F_args.empty());
  EXPECT_FLOAT_EQ(aa.apply(c, 0.50005f), 2.0f * 0.500025f);
  EXPECT_TRUE(c.F_args.empty());
  // A real step takes the antiderivative quotient: (0.9^2 - 0.50005^2) / (0.9 - 0.50005).
  EXPECT_NEAR(aa.apply(c, 0.9f), 0.9f + 0.50005f, 1e-6f);
  EXPECT_EQ(c.F_args.size(), 2u);
  EXPECT_EQ(aa.previous, 0.9f);
  // The switch lies at a step of 1e-4: 1.5e-4 still takes the quotient (one
  // new F, the previous one is cached), 0.8e-4 the midpoint.
  aa.apply(c, 0.90015f);
  EXPECT_EQ(c.F_args.size(), 3u);
  aa.apply(c, 0.90023f);
  EXPECT_EQ(c.F_args.size(), 3u);
}

TEST(AntiAlias, NaNInputDoesNotStickInTheState) {
  tarrow_dsp::AntiAlias aa;
  const tarrow_dsp::WarmthCurve c;
  aa.apply(c, 0.2f);
  aa.apply(c, std::nanf(""));
  EXPECT_EQ(aa.previous, 0.0f);
  EXPECT_TRUE(std::isfinite(aa.apply(c, 0.3f)));
}

// Each curve's antiderivative must differentiate back to the curve, or the
// anti-aliased output is simply the wrong shape.
TEST(Curves, AntiderivativesMatchTheirCurves) {
  const tarrow_dsp::BiasedSoftClip overdrive(1.0f, 0.03f), amp1(56.0f, 0.06f), amp2(86.0f, -0.04f);
  const tarrow_dsp::ScaledTanh dirt{24.0f * 1.6f + 1.0f, 0.6f * 1.6f + 1.0f}, plain_tanh{1.0f, 1.0f};
  const tarrow_dsp::WarmthCurve warmth;
  auto check = [](const auto& curve, const char* name) {
    for (float u = -3.0f; u <= 3.0f; u += 0.173f) {
      const float h = 1e-3f;
      const double slope = (curve.F(u + h) - curve.F(u - h)) / (double(u + h) - double(u - h));
      EXPECT_NEAR(slope, curve.f(u), 2e-3) << name << " at " << u;
    }
  };
  check(overdrive, "overdrive");
  check(amp1, "amp stage 1");
  check(amp2, "amp stage 2");
  check(dirt, "dirt");
  check(plain_tanh, "tanh");
  check(warmth, "warmth");
  // Large inputs must not overflow the log-cosh form.
  EXPECT_TRUE(std::isfinite(dirt.F(1e6f)));
}

TEST(Curves, ValuesAtKnownPoints) {
  const tarrow_dsp::BiasedSoftClip od(1.0f, 0.03f);
  EXPECT_EQ(od.f(0.0f), 0.0f);
  EXPECT_NEAR(od.offset, 0.0582524f, 1e-6f);
  EXPECT_NEAR((od.f(1e-3f) - od.f(-1e-3f)) / 2e-3f, 1.8852f, 1e-3f);
  const tarrow_dsp::BiasedSoftClip amp2(86.0f, -0.04f);
  EXPECT_EQ(amp2.f(0.0f), 0.0f);
  EXPECT_NEAR(amp2.offset, -0.04f * 87.0f / (1.0f + 0.04f * 86.0f), 1e-6f);
  EXPECT_NEAR(tarrow_dsp::WarmthCurve{}.f(2.5f), 2.5f / 2.0f, 1e-6f);
  EXPECT_NEAR(tarrow_dsp::iron_curve(1.0f), (std::tanh(1.15f) + 0.25f * std::tanh(1.15f) * std::tanh(1.15f)) * 0.87f,
              1e-6f);
}

}  // namespace

// The block form must be the per-sample form rearranged, bit for bit, at
// every block length (including ones that straddle its internal runs), with
// the anti-aliasing cache, a stray NaN and stretches of silence carried
// across block boundaries.
TEST(Oversampler, BlockFormEqualsPerSampleForm) {
  std::vector<float> x(3000);
  for (std::size_t n = 0; n < x.size(); ++n) {
    const float t = static_cast<float>(n);
    x[n] = (n / 400) % 3 == 2 ? 0.0f : 0.8f * std::sin(0.031f * t) + 0.3f * std::sin(0.0071f * t * t / 50.0f);
  }
  x[777] = std::numeric_limits<float>::quiet_NaN();
  const tarrow_dsp::BiasedSoftClip clip(56.0f, 0.06f);
  Oversampler reference;
  std::vector<float> expected(x.size());
  for (std::size_t n = 0; n < x.size(); ++n) expected[n] = reference.process_anti_aliased(x[n], clip);

  for (const std::size_t block : {1u, 3u, 63u, 64u, 65u, 200u, 2048u}) {
    Oversampler os;
    std::vector<float> got = x;
    for (std::size_t pos = 0; pos < got.size(); pos += block) {
      os.process_anti_aliased(std::span<float>(got).subspan(pos, std::min(block, got.size() - pos)), clip);
    }
    for (std::size_t n = 0; n < x.size(); ++n) {
      if (std::isnan(expected[n])) {
        ASSERT_TRUE(std::isnan(got[n])) << "block " << block << " sample " << n;
      } else {
        ASSERT_EQ(got[n], expected[n]) << "block " << block << " sample " << n;
      }
    }
  }
}

// The curves' float tanh must round the true value: compared with tanh taken
// in double and rounded once, it may differ only where that value lies
// within rounding noise of a halfway point, and then by one step.
TEST(Curves, FloatTanhRoundsTheTrueValue) {
  int off_by_one = 0;
  for (float x = -12.0f; x <= 12.0f; x += 1.37e-4f) {
    for (const float v : {x, x * 1e-3f, x * 1e-9f}) {
      const float want = static_cast<float>(std::tanh(static_cast<double>(v)));
      const float got = tarrow_dsp::tanh_float(v);
      if (got != want) {
        ++off_by_one;
        ASSERT_EQ(got, std::nextafter(want, got)) << v;
      }
    }
  }
  EXPECT_LT(off_by_one, 20);
  EXPECT_EQ(tarrow_dsp::tanh_float(0.0f), 0.0f);
  EXPECT_TRUE(std::signbit(tarrow_dsp::tanh_float(-0.0f)));
  EXPECT_EQ(tarrow_dsp::tanh_float(std::numeric_limits<float>::infinity()), 1.0f);
  EXPECT_EQ(tarrow_dsp::tanh_float(-std::numeric_limits<float>::infinity()), -1.0f);
  EXPECT_EQ(tarrow_dsp::tanh_float(1e-40f), 1e-40f);  // subnormal in, unchanged out
  EXPECT_TRUE(std::isnan(tarrow_dsp::tanh_float(std::numeric_limits<float>::quiet_NaN())));
}

// The interpolator and decimator spelled out one value at a time, with the
// additions in the order the filters make them (each phase from the newest
// input back; the decimator in eight partial sums, lane l taking the window's
// values l, l + 8, ..., then the lanes in order). Whatever vector form the
// processor gets, the results must be these bits.
TEST(Oversampler, MatchesThePolyphaseDefinitionBitForBit) {
  std::vector<float> x(2000);
  for (std::size_t n = 0; n < x.size(); ++n) {
    x[n] = 0.7f * std::sin(0.05f * static_cast<float>(n)) + ((n * 7919u) % 101u == 0 ? 0.9f : 0.0f);
  }
  const auto fir = tarrow_dsp::design_polyphase_fir();
  auto input = [&](std::ptrdiff_t n) { return n < 0 ? 0.0f : x[static_cast<std::size_t>(n)]; };
  std::vector<float> high(4 * x.size());
  for (std::size_t n = 0; n < x.size(); ++n) {
    for (std::size_t k = 0; k < 4; ++k) {
      float v = 0.0f;
      for (std::size_t j = 0; j < 16; ++j) v += input(static_cast<std::ptrdiff_t>(n - j)) * fir.phase[k][j];
      high[4 * n + k] = v;
    }
  }
  auto high_at = [&](std::ptrdiff_t m) { return m < 0 ? 0.0f : high[static_cast<std::size_t>(m)]; };
  std::vector<float> expected(x.size());
  for (std::size_t n = 0; n < x.size(); ++n) {
    const std::ptrdiff_t oldest = static_cast<std::ptrdiff_t>(4 * n + 3) - 63;
    float lane[8] = {};
    for (std::size_t t = 0; t < 64; t += 8) {
      for (std::size_t l = 0; l < 8; ++l) lane[l] += high_at(oldest + static_cast<std::ptrdiff_t>(t + l)) * fir.tap(63 - t - l);
    }
    float acc = 0.0f;
    for (const float part : lane) acc += part;
    expected[n] = 0.25f * acc;
  }
  for (const std::size_t block : {1u, 7u, 8u, 64u, 512u}) {
    Oversampler os;
    std::vector<float> got = x;
    for (std::size_t pos = 0; pos < got.size(); pos += block) {
      os.process(std::span<float>(got).subspan(pos, std::min(block, got.size() - pos)), [](float u) { return u; });
    }
    for (std::size_t n = 0; n < x.size(); ++n) ASSERT_EQ(got[n], expected[n]) << "block " << block << " sample " << n;
  }
}
