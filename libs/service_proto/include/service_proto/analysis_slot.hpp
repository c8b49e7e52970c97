#pragma once

// The hand-over of an instance's latest analysis from the audio thread to the
// room client's publisher. One writer, any number of readers; the writer never
// waits. Every field of the record is an atomic word so that a torn read is
// detected by the sequence number instead of being a data race.

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>

#include "service_proto/messages.hpp"

namespace service_proto {

// The record an instance holds before its first measurement: revision 0,
// every level at -200 dB, crest and width 0.
TrackAnalysis default_track_analysis();

class AnalysisSlot {
 public:
  AnalysisSlot();
  // Audio thread: odd sequence while writing, even again when done.
  void publish(const TrackAnalysis& record) noexcept;
  // Up to 8 attempts; nothing when every attempt met a write in progress.
  std::optional<TrackAnalysis> read() const noexcept;
  std::uint64_t sequence() const { return seq_.load(std::memory_order_acquire); }

 private:
  std::atomic<std::uint64_t> seq_{0};
  std::array<std::atomic<std::uint32_t>, kBandCount> bands_{};
  std::atomic<std::uint32_t> lufs_{0};
  std::atomic<std::uint32_t> peak_db_{0};
  std::atomic<std::uint32_t> crest_db_{0};
  std::atomic<std::uint32_t> width_{0};
  std::atomic<std::uint64_t> revision_{0};
};

}  // namespace service_proto
