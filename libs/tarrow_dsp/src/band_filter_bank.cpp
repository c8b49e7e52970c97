#include "tarrow_dsp/analysis/band_filter_bank.hpp"

#include <algorithm>
#include <cmath>

#include "tarrow_dsp/primitives/simd.hpp"

namespace tarrow_dsp {
namespace {

constexpr float kPi = 3.1415927f;
constexpr float kDamping = 0.2315887f;
// The band filter's recurrence grows without bound once its coefficient
// reaches sqrt(damping^2 + 4) - damping (about 1.78, a centre near 0.35 fs):
// at 44.1 kHz the 16 kHz band would run off to infinity and then NaN within a
// second, and read -200 dB from then on. Bands above the limit sit just under
// it instead (2 % below, where the filter still settles quickly); from 48 kHz
// up no band comes near it.
const float kStableCoef = 0.98f * (std::sqrt(kDamping * kDamping + 4.0f) - kDamping);

}  // namespace

void BandFilterBank::prepare(float fs) {
  const float fmax = 0.5f * fs * 0.95f;
  for (std::size_t i = 0; i < kBands; ++i) {
    const float coef = 2.0f * std::sin(std::min(kCentres[i], fmax) * kPi / fs);
    bands_[i] = Band{};
    bands_[i].coef = std::min(coef, kStableCoef);
    bands_[i].damping = kDamping;
  }
  smoothing_ = 1.0f - std::exp(-1.0f / (fs * 0.3f));
}

void BandFilterBank::process(std::span<const float> mono) noexcept {
#if TARROW_DSP_HAVE_SSE2
  // The bands side by side, four to a register (the sixteenth lane idles with
  // zero coefficients): each lane makes exactly the scalar band's operations.
  constexpr std::size_t kGroups = (kBands + 3) / 4;
  alignas(16) float field[5][kGroups * 4] = {};
  for (std::size_t k = 0; k < kBands; ++k) {
    field[0][k] = bands_[k].low;
    field[1][k] = bands_[k].band;
    field[2][k] = bands_[k].coef;
    field[3][k] = bands_[k].damping;
    field[4][k] = bands_[k].energy;
  }
  __m128 low[kGroups], band[kGroups], coef[kGroups], damping[kGroups], energy[kGroups];
  for (std::size_t g = 0; g < kGroups; ++g) {
    low[g] = _mm_load_ps(&field[0][4 * g]);
    band[g] = _mm_load_ps(&field[1][4 * g]);
    coef[g] = _mm_load_ps(&field[2][4 * g]);
    damping[g] = _mm_load_ps(&field[3][4 * g]);
    energy[g] = _mm_load_ps(&field[4][4 * g]);
  }
  const __m128 smoothing = _mm_set1_ps(smoothing_);
  for (const float m : mono) {
    const __m128 x = _mm_set1_ps(m);
    for (std::size_t g = 0; g < kGroups; ++g) {
      low[g] = _mm_add_ps(low[g], _mm_mul_ps(coef[g], band[g]));
      band[g] =
          _mm_add_ps(band[g], _mm_mul_ps(coef[g], _mm_sub_ps(_mm_sub_ps(x, low[g]), _mm_mul_ps(damping[g], band[g]))));
      energy[g] = _mm_add_ps(energy[g], _mm_mul_ps(_mm_sub_ps(_mm_mul_ps(band[g], band[g]), energy[g]), smoothing));
    }
  }
  for (std::size_t g = 0; g < kGroups; ++g) {
    _mm_store_ps(&field[0][4 * g], low[g]);
    _mm_store_ps(&field[1][4 * g], band[g]);
    _mm_store_ps(&field[4][4 * g], energy[g]);
  }
  for (std::size_t k = 0; k < kBands; ++k) {
    bands_[k].low = field[0][k];
    bands_[k].band = field[1][k];
    bands_[k].energy = field[4][k];
  }
#else
  for (const float m : mono) {
    for (Band& b : bands_) {
      b.low = b.low + b.coef * b.band;
      b.band = b.band + b.coef * (m - b.low - b.damping * b.band);
      b.energy = b.energy + (b.band * b.band - b.energy) * smoothing_;
    }
  }
#endif
}

}  // namespace tarrow_dsp
