#pragma once

// The last few seconds of an instance's mono input, written by the audio
// thread without a lock and read by the room abilities on another thread.
// Every slot is a relaxed atomic word, so a reader racing the writer sees old
// or new samples, never a torn value, and the writer never waits.

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "tarrow_plugin/track_analysis.hpp"

namespace tarrow_plugin {

class CaptureRing {
 public:
  // Length = rate x seconds (single precision, truncated, saturating);
  // negative or NaN arguments count as 0.
  CaptureRing(float sample_rate, float seconds);

  std::size_t capacity() const { return samples_.size(); }
  std::uint32_t sample_rate() const { return sample_rate_; }
  std::uint64_t count() const { return count_.load(std::memory_order_acquire); }

  // Audio thread: appends samples in order; nothing for a ring of length 0.
  void push(std::span<const float> samples) noexcept;

  // The stored samples, oldest first.
  std::vector<float> copy() const;

 private:
  std::vector<std::atomic<std::uint32_t>> samples_;
  std::atomic<std::uint64_t> pos_{0};
  std::atomic<std::uint64_t> count_{0};
  std::uint32_t sample_rate_ = 0;
};

struct CaptureSnapshot {
  std::vector<float> samples;
  TrackAnalysis analysis;
  float sample_rate = 0.0f;
};

// Copies the ring in time order and measures the copy with a fresh analyser.
CaptureSnapshot capture_snapshot(const CaptureRing& ring);

}  // namespace tarrow_plugin
