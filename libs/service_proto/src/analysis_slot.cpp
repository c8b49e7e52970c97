/*
 * A sequence lock around one TrackAnalysis: publish stores each float as its bit pattern in an
 * atomic word, and seq_ is odd while a publish is in progress. read copies all words between two
 * looks at seq_ without taking a lock. publish loads and bumps seq_ in two separate steps, so it
 * expects one writer at a time.
 */
#include "service_proto/analysis_slot.hpp"

#include <bit>

#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>
#endif

namespace service_proto {
namespace {

// A pause hint between read retries on x86; elsewhere it does nothing.
void cpu_relax() {
#if defined(__x86_64__) || defined(_M_X64)
  _mm_pause();
#endif
}

}  // namespace

// Bands, lufs and peak start at silence; crest, width and revision stay 0, so revision 0 marks
// nothing published yet.
TrackAnalysis default_track_analysis() {
  TrackAnalysis a;
  a.bands_db.fill(kSilenceDb);
  a.lufs = kSilenceDb;
  a.peak_db = kSilenceDb;
  return a;
}

// Relaxed stores are enough here because no other thread can reach the object before construction
// ends.
AnalysisSlot::AnalysisSlot() {
  {
    const TrackAnalysis d = default_track_analysis();
    for (std::size_t i = 0; i < kBandCount; ++i) {
      bands_[i].store(std::bit_cast<std::uint32_t>(d.bands_db[i]), std::memory_order_relaxed);
    }
    lufs_.store(std::bit_cast<std::uint32_t>(d.lufs), std::memory_order_relaxed);
    peak_db_.store(std::bit_cast<std::uint32_t>(d.peak_db), std::memory_order_relaxed);
  }
}

void AnalysisSlot::publish(const TrackAnalysis& r) noexcept {
  // Odd while the record is being written. Each payload store is a release
  // (free on x86), so a reader that sees any new word also sees the odd
  // sequence number on its second look; ThreadSanitizer does not model
  // stand-alone fences, so none are used.
  const std::uint64_t q = seq_.load(std::memory_order_relaxed);
  seq_.store(q + 1, std::memory_order_relaxed);
  for (std::size_t i = 0; i < kBandCount; ++i) {
    bands_[i].store(std::bit_cast<std::uint32_t>(r.bands_db[i]), std::memory_order_release);
  }
  lufs_.store(std::bit_cast<std::uint32_t>(r.lufs), std::memory_order_release);
  peak_db_.store(std::bit_cast<std::uint32_t>(r.peak_db), std::memory_order_release);
  crest_db_.store(std::bit_cast<std::uint32_t>(r.crest_db), std::memory_order_release);
  width_.store(std::bit_cast<std::uint32_t>(r.width), std::memory_order_release);
  revision_.store(r.revision, std::memory_order_release);
  seq_.store(q + 2, std::memory_order_release);
}

std::optional<TrackAnalysis> AnalysisSlot::read() const noexcept {
  // After eight odd or changed sequences it gives up with nullopt; the publisher loop skips that
  // cycle.
  for (int attempt = 0; attempt < 8; ++attempt) {
    if (attempt > 0) cpu_relax();
    const std::uint64_t s1 = seq_.load(std::memory_order_acquire);
    if (s1 & 1u) continue;
    TrackAnalysis copy;
    for (std::size_t i = 0; i < kBandCount; ++i) {
      copy.bands_db[i] = std::bit_cast<float>(bands_[i].load(std::memory_order_acquire));
    }
    copy.lufs = std::bit_cast<float>(lufs_.load(std::memory_order_acquire));
    copy.peak_db = std::bit_cast<float>(peak_db_.load(std::memory_order_acquire));
    copy.crest_db = std::bit_cast<float>(crest_db_.load(std::memory_order_acquire));
    copy.width = std::bit_cast<float>(width_.load(std::memory_order_acquire));
    copy.revision = revision_.load(std::memory_order_acquire);
    // An unchanged sequence means no publish touched the words. For example, s1 = 4 still reads 4
    // and the copy stands; 5 or 6 means a retry.
    if (seq_.load(std::memory_order_relaxed) == s1) return copy;
  }
  return std::nullopt;
}

}  // namespace service_proto
