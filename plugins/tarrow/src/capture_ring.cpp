/*
 * Keeps the most recent seconds of mono input in a fixed ring of atomics that hold float bit
 * patterns, written by push and read by copy. push writes the samples, then the position, then the
 * total count with release ordering. copy acquires the count first and returns the samples oldest
 * first. capture_snapshot copies the ring and runs the analysis over that copy.
 */
#include "tarrow_plugin/capture_ring.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>


namespace tarrow_plugin {
namespace {

float non_negative(float x) { return x > 0.0f ? x : 0.0f; }  // NaN gives 0 too

template <class Int>
Int truncate_saturating(float x) {
  // The negated test also sends NaN to 0.
  if (!(x > 0.0f)) return 0;
  if (x >= static_cast<float>(std::numeric_limits<Int>::max())) return std::numeric_limits<Int>::max();
  return static_cast<Int>(x);
}

}  // namespace

// The length is the rate times the seconds, truncated; for example, 48000 and 2.5 give 120000
// samples. A zero or NaN input gives an empty ring that ignores pushes.
CaptureRing::CaptureRing(float sample_rate, float seconds)
    : samples_(truncate_saturating<std::uint32_t>(non_negative(sample_rate) * non_negative(seconds))),
      sample_rate_(truncate_saturating<std::uint32_t>(non_negative(sample_rate))) {}

void CaptureRing::push(std::span<const float> in) noexcept {
  const std::size_t len = samples_.size();
  if (len == 0) return;
  std::uint64_t pos = pos_.load(std::memory_order_relaxed);
  for (float x : in) {
    samples_[pos].store(std::bit_cast<std::uint32_t>(x), std::memory_order_relaxed);
    pos = pos + 1 == len ? 0 : pos + 1;
  }
  pos_.store(pos, std::memory_order_relaxed);
  const std::uint64_t before = count_.load(std::memory_order_relaxed);
  // The count saturates at the uint64 maximum instead of wrapping, so a full ring is never
  // mistaken for a partly filled one.
  const std::uint64_t after =
      before > std::numeric_limits<std::uint64_t>::max() - in.size() ? std::numeric_limits<std::uint64_t>::max()
                                                                     : before + in.size();
  count_.store(after, std::memory_order_release);
}

std::vector<float> CaptureRing::copy() const {
  const std::size_t len = samples_.size();
  const std::uint64_t count = count_.load(std::memory_order_acquire);
  const std::uint64_t pos = pos_.load(std::memory_order_relaxed);
  std::vector<float> out;
  if (len == 0) return out;
  // Before the ring first wraps, the samples sit in write order starting at index 0; after that,
  // the oldest sample is at pos.
  if (count < len) {
    out.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) {
      out.push_back(std::bit_cast<float>(samples_[i].load(std::memory_order_relaxed)));
    }
    return out;
  }
  out.reserve(len);
  for (std::size_t i = 0; i < len; ++i) {
    out.push_back(std::bit_cast<float>(samples_[(pos + i) % len].load(std::memory_order_relaxed)));
  }
  return out;
}

CaptureSnapshot capture_snapshot(const CaptureRing& ring) {
  CaptureSnapshot snap;
  snap.samples = ring.copy();
  snap.sample_rate = static_cast<float>(ring.sample_rate());
  // The rate is at least 1, so an empty ring still gets an analyser; the same samples feed both
  // channels.
  TrackAnalyzer analyzer = analysis_band_filters(std::max(snap.sample_rate, 1.0f));
  analyzer.feed(snap.samples, snap.samples);  // the analyser replaces non-finite samples itself
  snap.analysis = analysis_snapshot(analyzer);
  return snap;
}

}  // namespace tarrow_plugin
