#include "tarrow_dsp/primitives/biquad.hpp"

#include <cmath>
#include <numbers>

#include "tarrow_dsp/primitives/float_safety.hpp"
#include "tarrow_dsp/primitives/simd.hpp"

namespace tarrow_dsp {

namespace {
// A design's normalised angular frequency 2 pi f / fs and its q, after the
// limits every kind shares.
struct DesignPoint {
  double w;
  float q;
};

// A sample rate a design accepts: a positive, finite number.
bool usable_rate(float sample_rate) noexcept { return sample_rate > 0.0f && std::isfinite(sample_rate); }

// Below 10 Hz first, then the upper limit, so a rate under ~20 Hz still
// ends at 0.49 fs rather than above Nyquist.
double limited_frequency(float frequency, float sample_rate) noexcept {
  float f = frequency;
  if (!(f >= Biquad::kMinFrequency)) {
    f = Biquad::kMinFrequency;  // also NaN
  } else if (f > Biquad::kMaxFrequencyRatio * sample_rate) {
    f = Biquad::kMaxFrequencyRatio * sample_rate;
  }
  return static_cast<double>(f);
}

float limited_q(float q) noexcept { return clamp_nan_low(q, Biquad::kMinQ, std::numeric_limits<float>::infinity()); }

// 2 pi, the factor the frequency is taken by before the division by the rate.
constexpr double kTwoPi = 2.0 * std::numbers::pi;

// The frequency within [10 Hz, 0.49 fs] (NaN at 10 Hz) and q at or above
// 1e-4 (NaN there too). False for a rate usable_rate refuses, which leaves a
// pass-through section.
bool design_point(float sample_rate, float frequency, float q, DesignPoint& point) noexcept {
  if (!usable_rate(sample_rate)) return false;
  point.q = limited_q(q);
  // Computed in double and stored as float: low corner frequencies at high
  // rates lose most of their precision if the cosine is taken in float.
  point.w = kTwoPi * limited_frequency(frequency, sample_rate) / static_cast<double>(sample_rate);
  return true;
}
}  // namespace

float Biquad::design(BiquadKind kind, float sample_rate, float frequency, float q, float gain_db) noexcept {
  DesignPoint point;
  if (!design_point(sample_rate, frequency, q, point)) {
    set_pass_through();
    return 1.0f;
  }
  const float qq = point.q;
  const double w = point.w;
  const double gain = std::isfinite(gain_db) ? static_cast<double>(gain_db) : 0.0;

  const double s = std::sin(w);
  const double c = std::cos(w);
  const double alpha = s / (2.0 * static_cast<double>(qq));
  // Only the peak and shelves use A; the others (the phaser redesigns an
  // all-pass every sample) skip the exponential and the root. exp(0) is
  // exactly 1, so a flat peak or shelf skips them too.
  const bool uses_gain =
      kind == BiquadKind::Peak || kind == BiquadKind::LowShelf || kind == BiquadKind::HighShelf;
  const double A = uses_gain && gain != 0.0 ? std::exp(gain / 40.0 * std::numbers::ln10) : 1.0;
  const double sqA2alpha = uses_gain ? 2.0 * std::sqrt(A) * alpha : 0.0;

  double nb0 = 1.0, nb1 = 0.0, nb2 = 0.0, na0 = 1.0, na1 = 0.0, na2 = 0.0;
  switch (kind) {
    case BiquadKind::LowPass:
      nb0 = (1.0 - c) / 2.0;
      nb1 = 1.0 - c;
      nb2 = (1.0 - c) / 2.0;
      na0 = 1.0 + alpha;
      na1 = -2.0 * c;
      na2 = 1.0 - alpha;
      break;
    case BiquadKind::HighPass:
      nb0 = (1.0 + c) / 2.0;
      nb1 = -(1.0 + c);
      nb2 = (1.0 + c) / 2.0;
      na0 = 1.0 + alpha;
      na1 = -2.0 * c;
      na2 = 1.0 - alpha;
      break;
    case BiquadKind::BandPass:
      nb0 = alpha;
      nb1 = 0.0;
      nb2 = -alpha;
      na0 = 1.0 + alpha;
      na1 = -2.0 * c;
      na2 = 1.0 - alpha;
      break;
    case BiquadKind::Peak:
      nb0 = 1.0 + alpha * A;
      nb1 = -2.0 * c;
      nb2 = 1.0 - alpha * A;
      na0 = 1.0 + alpha / A;
      na1 = -2.0 * c;
      na2 = 1.0 - alpha / A;
      break;
    case BiquadKind::LowShelf:
      nb0 = A * ((A + 1.0) - (A - 1.0) * c + sqA2alpha);
      nb1 = 2.0 * A * ((A - 1.0) - (A + 1.0) * c);
      nb2 = A * ((A + 1.0) - (A - 1.0) * c - sqA2alpha);
      na0 = (A + 1.0) + (A - 1.0) * c + sqA2alpha;
      na1 = -2.0 * ((A - 1.0) + (A + 1.0) * c);
      na2 = (A + 1.0) + (A - 1.0) * c - sqA2alpha;
      break;
    case BiquadKind::HighShelf:
      nb0 = A * ((A + 1.0) + (A - 1.0) * c + sqA2alpha);
      nb1 = -2.0 * A * ((A - 1.0) + (A + 1.0) * c);
      nb2 = A * ((A + 1.0) + (A - 1.0) * c - sqA2alpha);
      na0 = (A + 1.0) - (A - 1.0) * c + sqA2alpha;
      na1 = 2.0 * ((A - 1.0) - (A + 1.0) * c);
      na2 = (A + 1.0) - (A - 1.0) * c - sqA2alpha;
      break;
    case BiquadKind::AllPass:
      nb0 = 1.0 - alpha;
      nb1 = -2.0 * c;
      nb2 = 1.0 + alpha;
      na0 = 1.0 + alpha;
      na1 = -2.0 * c;
      na2 = 1.0 - alpha;
      break;
    case BiquadKind::Notch:
      nb0 = 1.0;
      nb1 = -2.0 * c;
      nb2 = 1.0;
      na0 = 1.0 + alpha;
      na1 = -2.0 * c;
      na2 = 1.0 - alpha;
      break;
  }

  // The all-pass (redesigned every sample by the phaser) has nb0 = na2 and
  // nb1 = na1, so two of its five quotients repeat: take each once.
  const double q0 = nb0 / na0;
  const double q1 = nb1 / na0;
  const double q2 = nb2 / na0;
  const bool all_pass = kind == BiquadKind::AllPass;
  const double q3 = all_pass ? q1 : na1 / na0;
  const double q4 = all_pass ? q0 : na2 / na0;
  const float out[5] = {static_cast<float>(q0), static_cast<float>(q1), static_cast<float>(q2),
                        static_cast<float>(q3), static_cast<float>(q4)};
  for (float v : out) {
    if (!std::isfinite(v)) {
      set_pass_through();
      return static_cast<float>(na0);
    }
  }
  b0 = out[0];
  b1 = out[1];
  b2 = out[2];
  a1 = out[3];
  a2 = out[4];
  return static_cast<float>(na0);
}

float Biquad::design_all_pass(float sample_rate, float frequency, float q) noexcept {
  DesignPoint point;
  if (!design_point(sample_rate, frequency, q, point)) {
    set_pass_through();
    return 1.0f;
  }
  const double s = std::sin(point.w);
  const double c = std::cos(point.w);
  const double alpha = s / (2.0 * static_cast<double>(point.q));
  // b0 = a2 = (1 - alpha) / a0 and b1 = a1 = -2c / a0, with a0 = 1 + alpha.
  // b2 = a0 / a0 is exactly 1: alpha is finite and not negative here (w lies
  // in (0, pi) and q is at least 1e-4), so a0 is finite and at least 1, and
  // (1 - alpha) / a0 lies in (-1, 1] and -2c / a0 in [-2, 2]: finite, so the
  // check design() makes can never fail here.
  const double na0 = 1.0 + alpha;
#if TARROW_DSP_HAVE_SSE2
  const __m128d quotients = _mm_div_pd(_mm_setr_pd(1.0 - alpha, -2.0 * c), _mm_set1_pd(na0));
  const float q0 = static_cast<float>(_mm_cvtsd_f64(quotients));
  const float q1 = static_cast<float>(_mm_cvtsd_f64(_mm_unpackhi_pd(quotients, quotients)));
#else
  const float q0 = static_cast<float>((1.0 - alpha) / na0);
  const float q1 = static_cast<float>(-2.0 * c / na0);
#endif
  b0 = q0;
  b1 = q1;
  b2 = 1.0f;
  a1 = q1;
  a2 = q0;
  return static_cast<float>(na0);
}

bool all_pass_coefficients(float sample_rate, float q, const float* frequencies, std::size_t count, float* b0,
                           float* b1) noexcept {
  if (!usable_rate(sample_rate)) return false;
  std::size_t i = 0;
#if TARROW_DSP_HAVE_SSE2
  {
    // design_all_pass's operations, in its order, on two designs per lane
    // pair; only the sines and cosines are taken one design at a time.
    const __m128d rate = _mm_set1_pd(static_cast<double>(sample_rate));
    const __m128d two_q = _mm_set1_pd(2.0 * static_cast<double>(limited_q(q)));
    const __m128d one = _mm_set1_pd(1.0);
    for (; i + 2 <= count; i += 2) {
      const __m128d f = _mm_setr_pd(limited_frequency(frequencies[i], sample_rate),
                                    limited_frequency(frequencies[i + 1], sample_rate));
      alignas(16) double w[2];
      _mm_store_pd(w, _mm_div_pd(_mm_mul_pd(_mm_set1_pd(kTwoPi), f), rate));
      const __m128d s = _mm_setr_pd(std::sin(w[0]), std::sin(w[1]));
      const __m128d c = _mm_setr_pd(std::cos(w[0]), std::cos(w[1]));
      const __m128d alpha = _mm_div_pd(s, two_q);
      const __m128d na0 = _mm_add_pd(one, alpha);
      const __m128d q0 = _mm_div_pd(_mm_sub_pd(one, alpha), na0);
      const __m128d q1 = _mm_div_pd(_mm_mul_pd(_mm_set1_pd(-2.0), c), na0);
      // Both pairs rounded to float in one conversion: q0 in lanes 0-1, q1 in 2-3.
      alignas(16) float out[4];
      _mm_store_ps(out, _mm_movelh_ps(_mm_cvtpd_ps(q0), _mm_cvtpd_ps(q1)));
      b0[i] = out[0];
      b0[i + 1] = out[1];
      b1[i] = out[2];
      b1[i + 1] = out[3];
    }
  }
#endif
  for (; i < count; ++i) {
    Biquad b;
    b.design_all_pass(sample_rate, frequencies[i], q);
    b0[i] = b.b0;
    b1[i] = b.b1;
  }
  return true;
}

std::complex<double> Biquad::response(double frequency, double sample_rate) const noexcept {
  const double w = 2.0 * std::numbers::pi * frequency / sample_rate;
  const std::complex<double> z1inv = std::polar(1.0, -w);
  const std::complex<double> z2inv = z1inv * z1inv;
  const std::complex<double> num = double(b0) + double(b1) * z1inv + double(b2) * z2inv;
  const std::complex<double> den = 1.0 + double(a1) * z1inv + double(a2) * z2inv;
  return num / den;
}

double Biquad::magnitude_db(double frequency, double sample_rate) const noexcept {
  return 20.0 * std::log10(std::abs(response(frequency, sample_rate)));
}

void process_side_by_side(Biquad* const* first, Biquad* const* second, std::size_t count, float* a, float* b,
                          std::size_t frames) noexcept {
#if TARROW_DSP_HAVE_SSE2
  if (count > kMaxSectionsSideBySide) count = kMaxSectionsSideBySide;
  // Lane 0 is `a`, lane 1 `b`; lanes 2 and 3 idle. Each lane performs the
  // same IEEE operations, in the same order, as Biquad::process.
  __m128 b0[kMaxSectionsSideBySide], b1[kMaxSectionsSideBySide], b2[kMaxSectionsSideBySide];
  __m128 a1[kMaxSectionsSideBySide], a2[kMaxSectionsSideBySide];
  __m128 z1[kMaxSectionsSideBySide], z2[kMaxSectionsSideBySide];
  for (std::size_t k = 0; k < count; ++k) {
    const Biquad& f = *first[k];
    const Biquad& s = *second[k];
    b0[k] = _mm_setr_ps(f.b0, s.b0, 0.0f, 0.0f);
    b1[k] = _mm_setr_ps(f.b1, s.b1, 0.0f, 0.0f);
    b2[k] = _mm_setr_ps(f.b2, s.b2, 0.0f, 0.0f);
    a1[k] = _mm_setr_ps(f.a1, s.a1, 0.0f, 0.0f);
    a2[k] = _mm_setr_ps(f.a2, s.a2, 0.0f, 0.0f);
    z1[k] = _mm_setr_ps(f.z1, s.z1, 0.0f, 0.0f);
    z2[k] = _mm_setr_ps(f.z2, s.z2, 0.0f, 0.0f);
  }
  for (std::size_t i = 0; i < frames; ++i) {
    __m128 x = _mm_unpacklo_ps(_mm_load_ss(a + i), _mm_load_ss(b + i));
    for (std::size_t k = 0; k < count; ++k) {
      const __m128 y = _mm_add_ps(_mm_mul_ps(b0[k], x), z1[k]);
      z1[k] = _mm_add_ps(_mm_sub_ps(_mm_mul_ps(b1[k], x), _mm_mul_ps(a1[k], y)), z2[k]);
      z2[k] = _mm_sub_ps(_mm_mul_ps(b2[k], x), _mm_mul_ps(a2[k], y));
      x = y;
    }
    _mm_store_ss(a + i, x);
    _mm_store_ss(b + i, _mm_shuffle_ps(x, x, _MM_SHUFFLE(1, 1, 1, 1)));
  }
  for (std::size_t k = 0; k < count; ++k) {
    alignas(16) float lane[4];
    _mm_store_ps(lane, z1[k]);
    first[k]->z1 = lane[0];
    second[k]->z1 = lane[1];
    _mm_store_ps(lane, z2[k]);
    first[k]->z2 = lane[0];
    second[k]->z2 = lane[1];
  }
#else
  for (std::size_t i = 0; i < frames; ++i) {
    for (std::size_t k = 0; k < count; ++k) a[i] = first[k]->process(a[i]);
    for (std::size_t k = 0; k < count; ++k) b[i] = second[k]->process(b[i]);
  }
#endif
}

}  // namespace tarrow_dsp
