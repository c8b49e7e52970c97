/*
 * Checks Biquad designs through magnitude_db() and response(), which evaluate the transfer
 * function from the stored float coefficients, and checks the limits the designer puts on
 * frequency, Q, rate and gain. Further tests hold design_all_pass() and the batched
 * all_pass_coefficients() to the general design() bit for bit. They also show that design()
 * returns a0 and leaves the z1/z2 state alone, and that process() realises the computed response
 * on a sine. Finally, process_side_by_side() over two chains must match running each chain alone,
 * in any slicing.
 */
#include "tarrow_dsp/primitives/biquad.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <vector>

namespace {

using tarrow_dsp::Biquad;
using tarrow_dsp::BiquadKind;

constexpr float kFs = 48000.0f;


// Responses computed from the stored (float) coefficients.
TEST(Biquad, ResponseOfEachDesignAtItsCorner) {
  // One design and one probe: kind, corner f0, Q and gain, then the frequency to evaluate, the
  // expected level and its tolerance.
  struct Case {
    const char* name;
    BiquadKind kind;
    float f0, q, gain_db;
    double probe_hz;
    double expect_db;
    double tol_db;
  };
  // Low- and high-pass gain at f0 equals Q, so Q = 0.707 gives 20·log10(0.707) ≈ −3.0116 dB. Three
  // octaves above 1 kHz, 12 dB per octave alone gives −36 dB, and the case allows −37 ± 1. The
  // band-pass peaks at 0 dB whatever gain_db says, and shelves reach half their dB gain at f0: 4
  // of 8 and −3 of −6.
  const Case cases[] = {
      {"lowpass -3 dB at f0", BiquadKind::LowPass, 1000.0f, 0.707f, 0.0f, 1000.0, -3.0116, 0.01},
      {"lowpass passes DC", BiquadKind::LowPass, 1000.0f, 0.707f, 0.0f, 1.0, 0.0, 0.001},
      {"lowpass falls 12 dB/oct or faster", BiquadKind::LowPass, 1000.0f, 0.707f, 0.0f, 8000.0, -37.0, 1.0},
      {"highpass -3 dB at f0", BiquadKind::HighPass, 200.0f, 0.707f, 0.0f, 200.0, -3.0116, 0.01},
      {"highpass passes 20 kHz", BiquadKind::HighPass, 200.0f, 0.707f, 0.0f, 20000.0, 0.0, 0.01},
      {"bandpass 0 dB peak, gain ignored", BiquadKind::BandPass, 2000.0f, 2.0f, 12.0f, 2000.0, 0.0, 0.01},
      {"peak +6 dB", BiquadKind::Peak, 900.0f, 0.9f, 6.0f, 900.0, 6.0, 0.01},
      {"peak -4 dB", BiquadKind::Peak, 430.0f, 1.1f, -4.0f, 430.0, -4.0, 0.01},
      {"peak far away is flat", BiquadKind::Peak, 430.0f, 1.1f, -4.0f, 15000.0, 0.0, 0.05},
      {"low shelf +8 dB at DC", BiquadKind::LowShelf, 100.0f, 0.707f, 8.0f, 1.0, 8.0, 0.01},
      {"low shelf half gain at f0", BiquadKind::LowShelf, 100.0f, 0.707f, 8.0f, 100.0, 4.0, 0.01},
      {"low shelf flat on top", BiquadKind::LowShelf, 100.0f, 0.707f, 8.0f, 20000.0, 0.0, 0.01},
      {"high shelf -6 dB on top", BiquadKind::HighShelf, 8000.0f, 0.707f, -6.0f, 23999.0, -6.0, 0.01},
      {"high shelf half gain at f0", BiquadKind::HighShelf, 8000.0f, 0.707f, -6.0f, 8000.0, -3.0, 0.01},
      {"high shelf flat at DC", BiquadKind::HighShelf, 8000.0f, 0.707f, -6.0f, 1.0, 0.0, 0.01},
  };
  for (const auto& c : cases) {
    const Biquad b = Biquad::designed(c.kind, kFs, c.f0, c.q, c.gain_db);
    EXPECT_NEAR(b.magnitude_db(c.probe_hz, kFs), c.expect_db, c.tol_db) << c.name;
    // designed() hands back a section with zero state.
    EXPECT_EQ(b.z1, 0.0f) << c.name;
  }
}

TEST(Biquad, NotchRemovesItsCentreAndKeepsTheRest) {
  const Biquad b = Biquad::designed(BiquadKind::Notch, kFs, 1000.0f, 1.0f, 0.0f);
  // The numerator's zeros sit on the centre frequency, so the level there falls below −80 dB.
  EXPECT_LT(b.magnitude_db(1000.0, kFs), -80.0);
  EXPECT_NEAR(b.magnitude_db(10.0, kFs), 0.0, 1e-3);
  EXPECT_NEAR(b.magnitude_db(23000.0, kFs), 0.0, 1e-2);
}

TEST(Biquad, AllPassHasUnitMagnitudeAndQuarterPhaseAtF0) {
  // gain_db 9 is passed to show that an all-pass ignores it.
  const Biquad b = Biquad::designed(BiquadKind::AllPass, kFs, 1500.0f, 0.7f, 9.0f);
  for (double f : {20.0, 200.0, 1500.0, 7000.0, 23000.0}) EXPECT_NEAR(b.magnitude_db(f, kFs), 0.0, 1e-4) << f;
  // Second-order all-pass: -180 degrees at its centre frequency.
  EXPECT_NEAR(std::abs(std::arg(b.response(1500.0, kFs))), std::numbers::pi, 1e-3);
}

TEST(Biquad, ZeroDbBoostsAreExactIdentity) {
  for (BiquadKind kind : {BiquadKind::Peak, BiquadKind::LowShelf, BiquadKind::HighShelf}) {
    const Biquad b = Biquad::designed(kind, kFs, 700.0f, 0.9f, 0.0f);
    // With b0 = 1, b1 = a1 and b2 = a2 the numerator equals the denominator, so H(z) is exactly 1
    // at every frequency.
    EXPECT_EQ(b.b0, 1.0f);
    EXPECT_EQ(b.b1, b.a1);
    EXPECT_EQ(b.b2, b.a2);
  }
}

TEST(Biquad, ClampsEqualTheirLimitDesigns) {
  struct Case {
    const char* name;
    BiquadKind kind;
    float fs, f, q;
    float limit_f, limit_q;
  };
  // Frequencies below 10 Hz, negative or NaN design at 10 Hz. Frequencies above 0.49·fs design at
  // 0.49·fs, so 48000·0.49 = 23520 and 32000·0.49 = 15680. A Q of 0 or below designs at 1e-4.
  const Case cases[] = {
      {"5 Hz designs at 10 Hz", BiquadKind::LowPass, kFs, 5.0f, 0.707f, 10.0f, 0.707f},
      {"negative frequency designs at 10 Hz", BiquadKind::HighPass, kFs, -300.0f, 0.707f, 10.0f, 0.707f},
      {"NaN frequency designs at 10 Hz", BiquadKind::HighPass, kFs, std::nanf(""), 0.707f, 10.0f, 0.707f},
      {"30 kHz at 48 kHz designs at 23520 Hz", BiquadKind::HighShelf, kFs, 30000.0f, 0.707f, 23520.0f, 0.707f},
      {"16 kHz at 32 kHz designs at 15680 Hz", BiquadKind::Peak, 32000.0f, 16000.0f, 1.4f, 15680.0f, 1.4f},
      {"Q 0 designs at Q 1e-4", BiquadKind::BandPass, kFs, 1000.0f, 0.0f, 1000.0f, 1e-4f},
      {"negative Q designs at Q 1e-4", BiquadKind::LowPass, kFs, 1000.0f, -2.0f, 1000.0f, 1e-4f},
  };
  for (const auto& c : cases) {
    const Biquad got = Biquad::designed(c.kind, c.fs, c.f, c.q, 3.0f);
    const Biquad want = Biquad::designed(c.kind, c.fs, c.limit_f, c.limit_q, 3.0f);
    // Exact comparison means a clamped argument must follow the same arithmetic as the limit value
    // itself.
    EXPECT_EQ(got.b0, want.b0) << c.name;
    EXPECT_EQ(got.b1, want.b1) << c.name;
    EXPECT_EQ(got.b2, want.b2) << c.name;
    EXPECT_EQ(got.a1, want.a1) << c.name;
    EXPECT_EQ(got.a2, want.a2) << c.name;
    EXPECT_TRUE(std::isfinite(got.b0) && std::isfinite(got.a1) && std::isfinite(got.a2)) << c.name;
  }
}

TEST(Biquad, UnusableArgumentsLeaveAPassThroughSection) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    float fs, gain_db;
  };
  // A zero or NaN rate, or a gain whose linear value overflows, leaves pass-through coefficients:
  // b0 = 1 and a1 = 0.
  const Case cases[] = {{"zero rate", 0.0f, 3.0f}, {"NaN rate", nan, 3.0f}, {"gain overflows", kFs, 1e9f}};
  for (const auto& c : cases) {
    // Starting from a real peak design shows that the refused design really replaces the
    // coefficients.
    Biquad b = Biquad::designed(BiquadKind::Peak, kFs, 1000.0f, 1.0f, 6.0f);
    // Nonzero state is set first, to show design() leaves it.
    b.z1 = 0.25f;
    b.design(BiquadKind::Peak, c.fs, 1000.0f, 1.0f, c.gain_db);
    EXPECT_EQ(b.b0, 1.0f) << c.name;
    EXPECT_EQ(b.a1, 0.0f) << c.name;
    EXPECT_EQ(b.z1, 0.25f) << c.name;  // state is never touched by a design
  }
  // A NaN gain is read as 0 dB rather than poisoning the section.
  Biquad b = Biquad::designed(BiquadKind::LowShelf, kFs, 100.0f, 0.707f, nan);
  EXPECT_EQ(b.b0, 1.0f);
}

TEST(Biquad, LeanAllPassDesignEqualsTheGeneralOne) {
  // Across the phaser's sweep and every limit the general design applies,
  // bit for bit, return value and state included.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float fs, f, q;
  };
  // Out-of-range and non-finite frequencies and Q, plus tiny, huge, zero, non-finite and negative
  // rates.
  std::vector<Case> cases = {
      {kFs, 5.0f, 0.7f},     {kFs, -1.0f, 0.7f},   {kFs, nan, 0.7f},      {kFs, inf, 0.7f},
      {kFs, 30000.0f, 0.7f}, {kFs, 1000.0f, 0.0f}, {kFs, 1000.0f, nan},   {kFs, 1000.0f, inf},
      {kFs, 23519.0f, 1e-4f}, {44100.0f, 21609.0f, 0.7f}, {15.0f, 100.0f, 0.7f}, {3e38f, 10.0f, 0.7f},
      {0.0f, 1000.0f, 0.7f}, {nan, 1000.0f, 0.7f},  {inf, 1000.0f, 0.7f},  {-kFs, 1000.0f, 0.7f},
  };
  // Ratio 1.0137 gives about 176 frequencies between 200 and 2200 Hz.
  for (float f = 200.0f; f < 2200.0f; f *= 1.0137f) cases.push_back({kFs, f, 0.7f});
  for (const Case& c : cases) {
    Biquad general, lean;
    general.z1 = lean.z1 = 0.5f;
    lean.b0 = -3.0f;  // a stale design must not show through
    // The general design gets a 4 dB gain, which an all-pass ignores.
    const float a0_general = general.design(BiquadKind::AllPass, c.fs, c.f, c.q, 4.0f);
    const float a0_lean = lean.design_all_pass(c.fs, c.f, c.q);
    // memcmp over the whole struct compares every coefficient and both state values at once, so
    // even −0 against +0 fails.
    EXPECT_EQ(std::memcmp(&general, &lean, sizeof(Biquad)), 0) << c.fs << " Hz rate, " << c.f << " Hz, q " << c.q;
    EXPECT_EQ(std::memcmp(&a0_general, &a0_lean, sizeof(float)), 0) << c.fs << " " << c.f << " " << c.q;
  }
}

TEST(Biquad, BatchedAllPassCoefficientsEqualSingleDesigns) {
  // Odd counts leave a design without a partner; the limits apply per
  // frequency, and a refused rate is reported rather than designed.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Out-of-range frequencies first, then a sweep from 190 to 2300 Hz in 3.1% steps.
  std::vector<float> frequencies = {nan, 5.0f, 30000.0f, -2.0f, std::numeric_limits<float>::infinity()};
  for (float f = 190.0f; f < 2300.0f; f *= 1.031f) frequencies.push_back(f);
  const float rates[] = {kFs, 44100.0f, 15.0f, 0.0f, nan};
  const float qs[] = {0.7f, 0.0f, nan, 3.0f};
  for (const float fs : rates) {
    for (const float q : qs) {
      // The full list and one fewer differ by one, so one of the two counts is odd, and a count of
      // 1 has no partner at all.
      for (const std::size_t count : {frequencies.size(), frequencies.size() - 1, std::size_t{1}}) {
        // −7 marks slots the call must leave alone when it refuses a rate.
        std::vector<float> b0(count, -7.0f), b1(count, -7.0f);
        const bool designed = tarrow_dsp::all_pass_coefficients(fs, q, frequencies.data(), count, b0.data(), b1.data());
        // Rates above 0, including 15 Hz, are designed; 0 and NaN fail fs > 0 and are refused.
        EXPECT_EQ(designed, fs > 0.0f) << fs;
        for (std::size_t i = 0; i < count; ++i) {
          Biquad want;
          want.design_all_pass(fs, frequencies[i], q);
          if (!designed) {
            EXPECT_EQ(b0[i], -7.0f);  // untouched
            continue;
          }
          EXPECT_EQ(std::memcmp(&b0[i], &want.b0, sizeof(float)), 0) << fs << " " << q << " " << frequencies[i];
          EXPECT_EQ(std::memcmp(&b1[i], &want.b1, sizeof(float)), 0) << fs << " " << q << " " << frequencies[i];
          // The all-pass numerator is the denominator reversed, b0 = a2, b1 = a1 and b2 = 1, so b0
          // and b1 describe the whole section.
          EXPECT_EQ(want.a2, want.b0);
          EXPECT_EQ(want.a1, want.b1);
          EXPECT_EQ(want.b2, 1.0f);
        }
      }
    }
  }
}

TEST(Biquad, RedesignKeepsStateAndReturnsA0) {
  Biquad b;
  // For this low-pass the returned a0 is 1 + sin(w)/(2Q) with w = 2π·1000/48000 ≈ 0.1309, about
  // 1.0923.
  const float a0 = b.design(BiquadKind::LowPass, kFs, 1000.0f, 0.707f, 0.0f);
  const double w = 2.0 * std::numbers::pi * 1000.0 / 48000.0;
  EXPECT_NEAR(a0, 1.0 + std::sin(w) / (2.0 * 0.707), 1e-6);
  // One sample of 1.0 leaves nonzero state to carry across the redesign.
  b.process(1.0f);
  const float z1 = b.z1, z2 = b.z2;
  b.design(BiquadKind::HighPass, kFs, 3000.0f, 0.707f, 0.0f);
  EXPECT_EQ(b.z1, z1);
  EXPECT_EQ(b.z2, z2);
}

// The per-sample step must realise the response the coefficients describe.
TEST(Biquad, ProcessedSineMatchesComputedResponse) {
  for (BiquadKind kind : {BiquadKind::LowPass, BiquadKind::Peak, BiquadKind::HighShelf}) {
    Biquad b = Biquad::designed(kind, kFs, 2000.0f, 0.8f, 9.0f);
    // 2.5 kHz lies off each design's 2 kHz corner, where the response is neither flat nor at its
    // extreme.
    const double f = 2500.0;
    const auto h = b.response(f, kFs);
    double max_err = 0.0;
    for (int n = 0; n < 4800; ++n) {
      const double ph = 2.0 * std::numbers::pi * f * n / kFs;
      const float y = b.process(static_cast<float>(std::sin(ph)));
      // Only samples after 2400 count, once the start-up transient has decayed; each is compared
      // with |H|·sin(phase + arg H).
      if (n > 2400) max_err = std::max(max_err, std::abs(y - std::abs(h) * std::sin(ph + std::arg(h))));
    }
    // kind is printed as its integer value to tell the cases apart.
    EXPECT_LT(max_err, 1e-4) << static_cast<int>(kind);
  }
}

}  // namespace

namespace {

// Two chains of different sections run side by side must leave each signal
// and each section's state exactly as running the chains one by one.
TEST(Biquad, SideBySideEqualsEachChainAlone) {
  // Eleven sections cycle through eight kinds, so some kinds appear twice in a chain; chain b
  // starts three kinds further on.
  constexpr std::size_t kSections = 11;
  const BiquadKind kinds[] = {BiquadKind::HighPass, BiquadKind::Peak, BiquadKind::LowShelf, BiquadKind::HighShelf,
                              BiquadKind::AllPass, BiquadKind::LowPass, BiquadKind::Notch, BiquadKind::BandPass};
  std::array<Biquad, kSections> a{}, b{};
  for (std::size_t k = 0; k < kSections; ++k) {
    // Chain a rises from 60 Hz in steps of 60 Hz, while chain b falls from 9 kHz as 9000/(k+1).
    a[k].design(kinds[k % 8], kFs, 60.0f * static_cast<float>(k + 1), 0.7f, 4.0f);
    b[k].design(kinds[(k + 3) % 8], kFs, 9000.0f / static_cast<float>(k + 1), 1.4f, -6.0f);
  }
  // Copies taken before any processing serve as the one-chain-at-a-time reference.
  std::array<Biquad, kSections> a_alone = a, b_alone = b;
  std::array<Biquad*, kSections> pa{}, pb{};
  for (std::size_t k = 0; k < kSections; ++k) {
    pa[k] = &a[k];
    pb[k] = &b[k];
  }
  std::vector<float> left(1500), right(1500);
  for (std::size_t i = 0; i < left.size(); ++i) {
    // An impulse of 5 at sample 400 on the left and a 1.0 spike every 97 samples on the right put
    // sudden jumps into both chains.
    left[i] = std::sin(0.05f * static_cast<float>(i)) + (i == 400 ? 5.0f : 0.0f);
    right[i] = (i % 97 == 0) ? 1.0f : -0.25f * std::cos(0.3f * static_cast<float>(i));
  }
  std::vector<float> left_alone = left, right_alone = right;
  for (std::size_t i = 0; i < left.size(); ++i) {
    // Each sample passes through every section in chain order.
    for (Biquad& s : a_alone) left_alone[i] = s.process(left_alone[i]);
    for (Biquad& s : b_alone) right_alone[i] = s.process(right_alone[i]);
  }
  // In uneven pieces, including empty ones: the state carries across calls.
  for (std::size_t start = 0, piece = 0; start < left.size(); piece = (piece * 7 + 5) % 300) {
    const std::size_t n = std::min(piece, left.size() - start);
    tarrow_dsp::process_side_by_side(pa.data(), pb.data(), kSections, left.data() + start, right.data() + start, n);
    start += n;
  }
  // Bitwise equality means the side-by-side path must round exactly as process() does.
  EXPECT_EQ(0, std::memcmp(left.data(), left_alone.data(), left.size() * sizeof(float)));
  EXPECT_EQ(0, std::memcmp(right.data(), right_alone.data(), right.size() * sizeof(float)));
  // The states must match too, so a later call continues from the same point.
  for (std::size_t k = 0; k < kSections; ++k) {
    EXPECT_EQ(a[k].z1, a_alone[k].z1);
    EXPECT_EQ(a[k].z2, a_alone[k].z2);
    EXPECT_EQ(b[k].z1, b_alone[k].z1);
    EXPECT_EQ(b[k].z2, b_alone[k].z2);
  }
}

}  // namespace
