/*
 * Builds a chain of peak bands between a high-pass and a low-pass biquad, and redesigns every
 * section on each update. It sums the sections' responses into a magnitude curve, and runs a left
 * and a right copy through process_side_by_side in the order high-pass, bands, low-pass. The
 * constructor calls update with everything off, so the chain starts flat.
 */
#include "tarrow_dsp/stages/equalizer.hpp"

#include "tarrow_dsp/control_laws.hpp"

namespace tarrow_dsp {

Equalizer::Equalizer(float sample_rate) noexcept : fs_(sample_rate) { update({}, 0.0f, 0.0f, false); }

void Equalizer::update(std::span<const float> band_db, float hpf, float lpf, bool on) noexcept {
  for (std::size_t k = 0; k < kBands; ++k) {
    // Bands past the end of band_db get 0 dB, as does every band when the EQ is off, so a short or
    // empty span leaves those bands flat.
    const float gain = on && k < band_db.size() ? band_db[k] : 0.0f;
    bands_[k].design(BiquadKind::Peak, fs_, kCentres[k], kBandQ, gain);
  }
  // `>` so that NaN amounts count as off.
  const float hp_hz = on && hpf > kMinAmount ? eq_high_pass_hz(hpf) : 20.0f;
  const float lp_hz = on && lpf > kMinAmount ? eq_low_pass_hz(lpf) : 20000.0f;
  high_pass_.design(BiquadKind::HighPass, fs_, hp_hz, kEdgeQ, 0.0f);
  low_pass_.design(BiquadKind::LowPass, fs_, lp_hz, kEdgeQ, 0.0f);
}

double Equalizer::magnitude_db(double frequency) const noexcept {
  // Cascaded sections multiply their gains, so their responses add in dB.
  double db = high_pass_.magnitude_db(frequency, fs_) + low_pass_.magnitude_db(frequency, fs_);
  for (const Biquad& band : bands_) db += band.magnitude_db(frequency, fs_);
  return db;
}

void Equalizer::process_pair(Equalizer& left, Equalizer& right, float* left_samples, float* right_samples,
                             std::size_t frames) noexcept {
  constexpr std::size_t kSections = kBands + 2;
  static_assert(kSections <= kMaxSectionsSideBySide);
  Biquad* l[kSections];
  Biquad* r[kSections];
  l[0] = &left.high_pass_;
  r[0] = &right.high_pass_;
  for (std::size_t k = 0; k < kBands; ++k) {
    l[k + 1] = &left.bands_[k];
    r[k + 1] = &right.bands_[k];
  }
  l[kSections - 1] = &left.low_pass_;
  r[kSections - 1] = &right.low_pass_;
  process_side_by_side(l, r, kSections, left_samples, right_samples, frames);
}

}  // namespace tarrow_dsp
