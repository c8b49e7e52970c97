// The cabinet's filter sets held to references written from their formulas:
// the voicing bank, the microphones (model rows, position and distance
// bends, level, polarity, pan and their glides, and the impulse-response
// path) and the output equaliser. A changed corner frequency, Q, gain, model
// row, bend factor, edge law or threshold makes the outputs part.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "reference_output.hpp"
#include "tarrow_dsp/primitives/fft.hpp"
#include "tarrow_dsp/primitives/smoothed.hpp"
#include "tarrow_dsp/stages/equalizer.hpp"
#include "tarrow_dsp/stages/mic_block.hpp"
#include "tarrow_dsp/stages/voicing_bank.hpp"

namespace {

// The references keep the sections' coefficients, design arguments and
// states in floats, as the engine's data model does, so the voicing bank and
// the equaliser agree bit for bit here; the microphones' level and pan
// gains (double against float) leave some 3e-7 of the peak. The tolerance
// leaves room for other maths libraries (the design's sine, cosine and
// power rounding a coefficient the other way) while a changed constant moves
// a band by a percent or more.
constexpr double kFilterTolerance = 2e-5;

TEST(VoicingBankReference, MatchesTheFormulas) {
  // 8 kHz holds the 5.2 kHz low-passes at 0.49 fs.
  for (const float fs : {48000.0f, 44100.0f, 96000.0f, 8000.0f}) {
    tarrow_dsp::VoicingBank bank(fs);
    reference::VoicingBank want(fs);
    const std::vector<float> x = reference::broadband(fs, 0.3, 11);
    reference::Agreement agreement;
    for (std::size_t i = 0; i < x.size(); ++i) agreement.add(bank.process(x[i]), want.process(x[i]), i);
    EXPECT_LT(agreement.relative(), kFilterTolerance)
        << fs << " Hz: worst " << agreement.worst << " at " << agreement.worst_at << " (peak " << agreement.peak << ") rms " << agreement.rms_relative();
  }
}

struct MicSettings {
  float model, position, distance, level_db;
  bool phase;
  float pan;
  bool on;
};

// Four measured responses on a 2 x 2 grid (positions 0.2 and 0.8, distances
// 0 and 1), 100 taps each, so two partitions.
std::vector<std::vector<double>> grid_responses() {
  std::vector<std::vector<double>> irs(4, std::vector<double>(100));
  std::uint32_t seed = 5;
  for (std::size_t r = 0; r < irs.size(); ++r) {
    for (std::size_t k = 0; k < 100; ++k) {
      seed = seed * 1664525u + 1013904223u;
      const double noise = static_cast<double>(seed >> 8) / 8388608.0 - 1.0;
      irs[r][k] = std::exp(-static_cast<double>(k) / (15.0 + 10.0 * static_cast<double>(r))) * noise;
    }
  }
  return irs;
}

TEST(MicBlockReference, MatchesTheFormulas) {
  struct Case {
    float fs;
    MicSettings first, second;  // the second from half way
    bool responses;
  };
  // Every model row, positions and distances from the edges to the middle,
  // boosts and cuts, polarity, pans from edge to edge (and beyond, clamped),
  // switching off, and model values that round (halves away from zero) or
  // lie outside the table.
  const Case cases[] = {
      {48000.0f, {0.0f, 0.0f, 0.0f, 0.0f, false, 0.0f, true}, {0.0f, 1.0f, 1.0f, -6.0f, true, -1.0f, true}, false},
      {44100.0f, {0.6f, 0.3f, 0.2f, 6.0f, false, 0.5f, true}, {1.4f, 0.7f, 0.9f, 6.0f, false, 1.0f, false}, false},
      {96000.0f, {1.5f, 0.5f, 0.5f, -3.0f, true, -0.3f, true}, {2.4f, 0.1f, 0.3f, -3.0f, false, 2.0f, true}, false},
      {48000.0f, {2.5f, 0.8f, 0.4f, 2.0f, false, -2.0f, true}, {3.0f, 0.2f, 0.6f, 0.0f, true, 0.2f, true}, false},
      {32000.0f, {4.4f, 0.25f, 0.75f, 0.0f, false, 0.8f, true}, {4.0f, 0.6f, 0.1f, -12.0f, false, -0.8f, true}, false},
      {48000.0f, {7.4f, 0.4f, 0.35f, 3.0f, false, 0.1f, true}, {5.0f, 0.9f, 0.0f, 3.0f, true, -0.6f, true}, false},
      {48000.0f, {-3.0f, 0.15f, 0.6f, 1.0f, false, 0.3f, true}, {-0.4f, 0.55f, 0.2f, 1.0f, false, 0.3f, true}, false},
      // With responses the convolution of the amplifier's own output replaces
      // the tone sections: the blend between the grid's four corners, then
      // beyond the last position breakpoint.
      {48000.0f, {0.0f, 0.5f, 0.25f, 0.0f, false, -0.4f, true}, {3.0f, 0.9f, 0.7f, -4.0f, true, 0.6f, true}, true},
  };
  for (const Case& c : cases) {
    const float smoothing = reference::coefficient(0.025, c.fs);
    const std::vector<std::vector<double>> irs = grid_responses();
    tarrow_dsp::IrSet engine_set;
    reference::IrGrid grid;
    if (c.responses) {
      const tarrow_dsp::Fft128Tables tables;
      for (const auto& ir : irs) {
        const std::vector<float> taps(ir.begin(), ir.end());
        engine_set.irs.push_back(tarrow_dsp::partition_impulse_response(taps, tables));
        grid.irs.emplace_back(taps.begin(), taps.end());
      }
      engine_set.position_breakpoints = {0.2f, 0.8f};
      engine_set.distance_breakpoints = {0.0f, 1.0f};
      engine_set.grid = {0, 1, 2, 3};
      engine_set.partitions = 2;
      grid.positions = {0.2, 0.8};
      grid.distances = {0.0, 1.0};
      grid.grid = {0, 1, 2, 3};
      grid.partitions = 2;
    }
    tarrow_dsp::MicBlock mic = c.responses ? tarrow_dsp::MicBlock(c.fs, smoothing, std::move(engine_set))
                                           : tarrow_dsp::MicBlock(c.fs, smoothing);
    reference::Mic want(c.fs, smoothing, grid);
    const auto apply = [&](const MicSettings& s) {
      const auto& row = tarrow_dsp::MIC_MODELS[tarrow_dsp::mic_model_index(s.model, tarrow_dsp::MIC_MODELS.size())];
      mic.update(row, s.position, s.distance, s.level_db, s.phase, s.pan, s.on);
      want.update(reference::kMicRows[reference::mic_row(s.model, reference::kMicRows.size())], s.position,
                  s.distance, s.level_db, s.phase, s.pan, s.on);
    };
    apply(c.first);
    // The voicing bank's output and the amplifier's: two different signals,
    // so the test sees which one each path hears.
    const std::vector<float> voiced = reference::broadband(c.fs, 0.3, 21);
    const std::vector<float> amp_out = reference::broadband(c.fs, 0.3, 22);
    reference::Agreement agreement;
    for (std::size_t i = 0; i < voiced.size(); ++i) {
      if (i == voiced.size() / 2) apply(c.second);
      const tarrow_dsp::StereoSample got = mic.place(mic.process(voiced[i], amp_out[i]));
      const auto [left, right] = want.place(want.process(voiced[i], amp_out[i]));
      agreement.add(got.left, left, i);
      agreement.add(got.right, right, i);
    }
    EXPECT_LT(agreement.relative(), kFilterTolerance)
        << c.fs << " Hz, model " << c.first.model << ": worst " << agreement.worst << " at " << agreement.worst_at
        << " (peak " << agreement.peak << ") rms " << agreement.rms_relative();
  }
}

struct EqSettings {
  std::array<float, 9> bands;
  float hpf, lpf;
  bool on;
};

TEST(EqualizerReference, MatchesTheFormulas) {
  struct Case {
    float fs;
    EqSettings first, second;  // the second from half way
  };
  const std::array<float, 9> shaped = {3.0f, -4.0f, 2.5f, -1.5f, 5.0f, -6.0f, 4.0f, -2.0f, 6.0f};
  const std::array<float, 9> loud = {12.0f, -12.0f, 12.0f, -12.0f, 12.0f, -12.0f, 12.0f, -12.0f, 12.0f};
  const Case cases[] = {
      // Bands and both edges, then switched off: flat, the band gains ignored.
      {48000.0f, {shaped, 0.3f, 0.2f, true}, {loud, 0.3f, 0.2f, false}},
      // Amounts at the off threshold and just above it.
      {44100.0f, {shaped, 0.001f, 0.0015f, true}, {loud, 0.0015f, 0.001f, true}},
      // The 16 kHz band held at 0.49 fs; the edges at their far ends.
      {32000.0f, {loud, 1.0f, 1.0f, true}, {shaped, 0.5f, 0.6f, true}},
      {96000.0f, {shaped, 0.0f, 0.0f, false}, {loud, 0.05f, 0.9f, true}},
  };
  for (const Case& c : cases) {
    tarrow_dsp::Equalizer eq(c.fs);
    reference::Equalizer want(c.fs);
    const auto apply = [&](const EqSettings& s) {
      eq.update(s.bands, s.hpf, s.lpf, s.on);
      std::array<double, 9> db{};
      for (std::size_t k = 0; k < 9; ++k) db[k] = s.bands[k];
      want.update(db, s.hpf, s.lpf, s.on);
    };
    apply(c.first);
    const std::vector<float> x = reference::broadband(c.fs, 0.4, 31);
    reference::Agreement agreement;
    for (std::size_t i = 0; i < x.size(); ++i) {
      if (i == x.size() / 2) apply(c.second);
      agreement.add(eq.process(x[i]), want.process(x[i]), i);
    }
    EXPECT_LT(agreement.relative(), kFilterTolerance)
        << c.fs << " Hz: worst " << agreement.worst << " at " << agreement.worst_at << " (peak " << agreement.peak << ") rms " << agreement.rms_relative();
  }
}

}  // namespace
