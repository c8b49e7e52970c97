// The drive curves' antiderivatives run in batches, two or four values at a
// time, with an inline logarithm and exponential. These tests hold every form
// to the plain one-value rule bit for bit, and the two functions to the
// library's.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "tarrow_dsp/primitives/curves.hpp"
#include "tarrow_dsp/primitives/double_pair.hpp"
#include "tarrow_dsp/primitives/float_safety.hpp"
#include "tarrow_dsp/primitives/oversampler.hpp"

namespace {

using tarrow_dsp::AntiAlias;
using tarrow_dsp::BiasedSoftClip;
using tarrow_dsp::WarmthCurve;

// Identical bits, or both NaN.
template <class T>
bool same(T a, T b) {
  // Two NaNs count as equal whatever their bits; otherwise bits are compared, so +0 and −0 differ
  // where == would call them equal.
  if (std::isnan(a) && std::isnan(b)) return true;
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Distance in units in the last place between two finite doubles of one sign.
std::int64_t ulps(double a, double b) {
  // For finite doubles of one sign the integer order of the bit patterns follows value order, so
  // the difference counts the representable doubles between a and b.
  const auto ia = std::bit_cast<std::int64_t>(a);
  const auto ib = std::bit_cast<std::int64_t>(b);
  return ia > ib ? ia - ib : ib - ia;
}

TEST(InlineLogarithm, WithinOneUlpOfTheLibraryAndExactAtTheEdges) {
  // Hand-picked points: exactly 1, the next double above 1, values just above 1, both neighbours
  // of log_detail::kSqrt2, and values up to the largest double.
  std::vector<double> xs = {1.0,
                            std::nextafter(1.0, 2.0),
                            1.0 + 1e-12,
                            1.0 + 1e-6,
                            std::nextafter(tarrow_dsp::log_detail::kSqrt2, 1.0),
                            tarrow_dsp::log_detail::kSqrt2,
                            std::nextafter(tarrow_dsp::log_detail::kSqrt2, 2.0),
                            2.0,
                            std::numbers::e,
                            1000.0,
                            1e300,
                            std::numeric_limits<double>::max()};
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> exponent(0.0, 40.0);
  // exp2 of a uniform exponent in [0, 40) spreads the inputs evenly per octave from 1 to 2^40.
  for (int i = 0; i < 200000; ++i) xs.push_back(std::exp2(exponent(rng)));
  std::int64_t worst = 0;
  for (const double x : xs) {
    const double mine = tarrow_dsp::log_at_least_one(x);
    worst = std::max(worst, ulps(mine, std::log(x)));
    EXPECT_LE(ulps(mine, std::log(x)), 1) << x;
  }
  // The largest error found goes into the test report as worst_ulps.
  RecordProperty("worst_ulps", static_cast<int>(worst));
  EXPECT_EQ(tarrow_dsp::log_at_least_one(1.0), 0.0);
  EXPECT_EQ(tarrow_dsp::log_at_least_one(std::numeric_limits<double>::infinity()),
            std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isnan(tarrow_dsp::log_at_least_one(std::numeric_limits<double>::quiet_NaN())));
}

TEST(InlineExponential, WithinOneUlpOfTheLibraryAndExactAtTheEdges) {
  // Non-positive inputs only, from −0 down to −708, including −ln 2 and half of it.
  std::vector<double> xs = {-0.0, -1e-300, -1e-12, -0.5 * std::numbers::ln2, -std::numbers::ln2, -1.0, -20.0,
                            -700.0, -708.0};
  std::mt19937_64 rng(5);
  // near_zero packs samples into [−0.001, 0), where exp is close to 1.
  std::uniform_real_distribution<double> spread(-708.0, 0.0), near_zero(-1e-3, 0.0);
  for (int i = 0; i < 100000; ++i) {
    xs.push_back(spread(rng));
    xs.push_back(near_zero(rng));
  }
  for (const double x : xs) {
    const double mine = tarrow_dsp::exp_non_positive(x);
    EXPECT_LE(ulps(mine, std::exp(x)), 1) << x;
    double pair[2];
    tarrow_dsp::exp_non_positive(tarrow_dsp::DoublePair(x)).store(pair);
    // Lane 0 of the pair form must match the scalar form bit for bit.
    EXPECT_TRUE(same(pair[0], mine)) << x;
  }
  EXPECT_EQ(tarrow_dsp::exp_non_positive(0.0), 1.0);
  // Below the smallest normal result the curves only ever add the value to
  // much larger ones, so it is 0.
  for (const double x : {-708.5, -745.0, -1e9, -std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(tarrow_dsp::exp_non_positive(x), 0.0) << x;
    double pair[2];
    tarrow_dsp::exp_non_positive(tarrow_dsp::DoublePair(x)).store(pair);
    EXPECT_EQ(pair[0], 0.0) << x;
  }
  EXPECT_TRUE(std::isnan(tarrow_dsp::exp_non_positive(std::numeric_limits<double>::quiet_NaN())));
  double pair[2];
  tarrow_dsp::exp_non_positive(tarrow_dsp::DoublePair(std::numeric_limits<double>::quiet_NaN())).store(pair);
  EXPECT_TRUE(std::isnan(pair[0]));
}

// Inputs a drive stage can see, and some it should never see.
std::vector<float> awkward_inputs() {
  // Signed zeros, tiny values, values equal to the biases used below, huge values, infinities and
  // NaN, then 4000 normal draws with σ = 2; 4016 values in all, an even count, so the pair loop
  // reaches every one.
  std::vector<float> v = {0.0f, -0.0f, 1e-30f, -1e-30f, 0.03f, -0.03f, 0.06f, -0.06f, 1.0f, -1.0f, 1e6f, -1e6f,
                          3e38f, std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                          std::numeric_limits<float>::quiet_NaN()};
  std::mt19937 rng(11);
  std::normal_distribution<float> n(0.0f, 2.0f);
  for (int i = 0; i < 4000; ++i) v.push_back(n(rng));
  return v;
}

TEST(BatchedAntiderivatives, PairAndAvx2FormsEqualTheScalarForm) {
  const std::vector<float> inputs = awkward_inputs();
  auto check = [&](const auto& curve, const char* name) {
    // Each DoublePair widens two adjacent floats to double, and each lane is checked against F of
    // its own input.
    for (std::size_t i = 0; i + 2 <= inputs.size(); i += 2) {
      double pair[2];
      curve.antiderivative(tarrow_dsp::DoublePair::widen(&inputs[i])).store(pair);
      EXPECT_TRUE(same(pair[0], curve.F(inputs[i]))) << name << " at " << inputs[i];
      EXPECT_TRUE(same(pair[1], curve.F(inputs[i + 1]))) << name << " at " << inputs[i + 1];
    }
#if TARROW_DSP_HAVE_AVX2
    // Compiled in only with AVX2 support and run only when the CPU reports it; the whole array
    // goes through in one call.
    if (tarrow_dsp::has_avx2()) {
      std::vector<double> quads(inputs.size());
      tarrow_dsp::antiderivatives_avx2(curve, inputs.data(), quads.data(), inputs.size());
      for (std::size_t i = 0; i < inputs.size(); ++i) {
        EXPECT_TRUE(same(quads[i], curve.F(inputs[i]))) << name << " at " << inputs[i];
      }
    }
#endif
  };
  // Every curve type goes through the same generic lambda, with the constructor arguments shown.
  check(BiasedSoftClip(1.0f, 0.03f), "overdrive");
  check(BiasedSoftClip(56.0f, 0.06f), "amp stage 1");
  check(BiasedSoftClip(86.0f, -0.04f), "amp stage 2");
  check(WarmthCurve{}, "warmth");
  check(tarrow_dsp::ScaledTanh{39.4f, 1.96f}, "dirt");
  check(tarrow_dsp::ScaledTanh{2.0f, 1.0f}, "power stage");
  check(tarrow_dsp::ScaledTanh{1.0f, 1.0f}, "plain tanh");
}

// The anti-aliasing rule one value at a time, straight from its definition.
template <class Curve>
std::vector<float> reference(const std::vector<float>& in, const std::vector<const Curve*>& curve_at) {
  std::vector<float> out(in.size());
  // prev starts at 0, but the first output uses f(u) directly because there is no earlier value to
  // difference against.
  float prev = 0.0f;
  for (std::size_t i = 0; i < in.size(); ++i) {
    // The curve is looked up per index, so the first step after a change takes both F(u) and
    // F(prev) from the new curve.
    const Curve& c = *curve_at[i];
    const float u = in[i];
    if (i == 0) {
      out[i] = c.f(u);
    } else if (std::fabs(u - prev) >= AntiAlias::kMinStep) {
      out[i] = static_cast<float>((c.F(u) - c.F(prev)) / (static_cast<double>(u) - static_cast<double>(prev)));
    } else {
      out[i] = c.f(0.5f * (u + prev));
    }
    // A NaN or infinite input is remembered as 0, so it affects only its own output and not the
    // next step.
    prev = tarrow_dsp::finite_or_zero(u);
  }
  return out;
}

TEST(BatchedAntiderivatives, AntiAliasMatchesTheRuleWhateverTheSplit) {
  // A slow wander (mostly midpoint steps), loud jumps, non-finite values, and
  // a curve change half way (the owner forgets the cached antiderivative).
  std::vector<float> in;
  std::mt19937 rng(3);
  std::normal_distribution<float> small(0.0f, 3e-5f), loud(0.0f, 1.5f);
  // Steps with σ = 3·10⁻⁵ keep most differences small; the first 250 of each 500 values follow the
  // walk, the rest are loud independent draws.
  float walk = 0.1f;
  for (int i = 0; i < 3000; ++i) {
    walk += small(rng);
    in.push_back(i % 500 < 250 ? walk : loud(rng));
  }
  // NaN followed by infinity tests a non-finite prev as well as a non-finite input.
  in[700] = std::numeric_limits<float>::quiet_NaN();
  in[701] = std::numeric_limits<float>::infinity();
  in[1300] = std::numeric_limits<float>::quiet_NaN();
  const BiasedSoftClip before(56.0f, 0.06f), after(20.0f, -0.04f);
  const std::size_t change = 1700;
  std::vector<const BiasedSoftClip*> curve_at(in.size(), &before);
  // From index 1700 on, each value uses the second curve, which is what reference sees too.
  for (std::size_t i = change; i < in.size(); ++i) curve_at[i] = &after;
  const std::vector<float> expected = reference(in, curve_at);

  // Sizes include 1, either side of 256, and the whole signal in one call, so call boundaries land
  // at many offsets.
  for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{255}, std::size_t{256},
                                  std::size_t{257}, std::size_t{1024}, in.size()}) {
    AntiAlias aa;
    std::vector<float> out = in;
    for (std::size_t start = 0; start < out.size();) {
      // A piece that would cross the curve change ends there, so no call mixes the two curves.
      const std::size_t end = std::min({start + piece, out.size(), start < change ? change : out.size()});
      // Without this, the F(prev) cached under the first curve would be reused for the first step
      // on the second.
      if (start == change) aa.forget_antiderivative();
      aa.apply(*curve_at[start], out.data() + start, end - start);
      start = end;
    }
    for (std::size_t i = 0; i < in.size(); ++i) {
      // ASSERT ends the test at the first mismatch rather than reporting thousands.
      ASSERT_TRUE(same(out[i], expected[i])) << "pieces of " << piece << ", value " << i;
    }
  }
}

}  // namespace
