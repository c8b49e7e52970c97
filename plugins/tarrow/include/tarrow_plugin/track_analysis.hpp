#pragma once

// Measures what the plug-in plays: fifteen smoothed band levels, the RMS level
// of the mono sum, peak, crest factor and stereo width of each processed slice.
// The audio thread publishes every snapshot through a sequence counter so the
// room client can read it without ever making the audio thread wait.

#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <optional>
#include <span>

#include "service_proto/analysis_slot.hpp"
#include "service_proto/coding.hpp"
#include "service_proto/messages.hpp"
#include "tarrow_dsp/analysis/band_filter_bank.hpp"

namespace tarrow_plugin {

// The bands are the signal engine's analysis filter bank's.
inline constexpr std::size_t kAnalysisBandCount = tarrow_dsp::BandFilterBank::kBands;
inline constexpr std::array<float, kAnalysisBandCount> ANALYSIS_BAND_CENTRES = tarrow_dsp::BandFilterBank::kCentres;

// The room protocol's record, which the room client publishes as it is.
using TrackAnalysis = service_proto::TrackAnalysis;
static_assert(service_proto::kBandCount == kAnalysisBandCount);

// The record an instance publishes before its first slice: revision 0, every
// level at -200 dB, crest and width 0.
using service_proto::default_track_analysis;

// Replaces non-finite values and enforces the lower bounds (-200 dB for bands,
// lufs and peak; 0 for crest) and the range [0, 1] for the width.
using service_proto::sanitize_analysis;

// The band levels come from the engine's filter bank over the mono sum; the
// analyzer adds the level sums and maps both to the room's record.
class TrackAnalyzer {
 public:
  using Band = tarrow_dsp::BandFilterBank::Band;

  // Measures min(left, right) frames; does not publish (see process_and_publish).
  void feed(std::span<const float> left, std::span<const float> right);

  const std::array<Band, kAnalysisBandCount>& bands() const { return bank_.bands(); }
  float smoothing() const { return bank_.smoothing(); }

 private:
  friend TrackAnalyzer analysis_band_filters(float fs);
  friend TrackAnalysis analysis_snapshot(TrackAnalyzer& analyzer);

  tarrow_dsp::BandFilterBank bank_;
  float peak_ = 0.0f;
  double sum_mono_sq_ = 0.0;
  std::uint64_t frames_ = 0;
  double sum_lr_ = 0.0;
  double sum_ll_ = 0.0;
  double sum_rr_ = 0.0;
  std::uint64_t revision_ = 0;
};

TrackAnalyzer analysis_band_filters(float fs);
TrackAnalysis analysis_snapshot(TrackAnalyzer& analyzer);

// The slot through which the audio thread hands its analysis to the room
// client's publisher (lock-free for the writer).
using AnalysisSlot = service_proto::AnalysisSlot;

inline void publish_analysis(AnalysisSlot& slot, const TrackAnalysis& record) { slot.publish(record); }
inline std::optional<TrackAnalysis> read_analysis(const AnalysisSlot& slot) { return slot.read(); }

// Measures a slice and publishes its snapshot (the audio processor's call).
void process_track_analysis(TrackAnalyzer& analyzer, AnalysisSlot& slot, std::span<const float> left,
                            std::span<const float> right);

}  // namespace tarrow_plugin
