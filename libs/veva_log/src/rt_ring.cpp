#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "platform/utf8.hpp"
#include "veva_log/rt.hpp"

namespace veva_log::rt {

namespace {
constexpr std::size_t kWordBytes = sizeof(std::uint64_t);
constexpr std::size_t kMessageWords = RtLogRing::kMessageBytes / kWordBytes;
constexpr std::size_t kTargetWords = RtLogRing::kTargetBytes / kWordBytes;
constexpr std::uint8_t kFreshLevel = static_cast<std::uint8_t>(Level::Debug);
}  // namespace

// A sequence-locked record with an explicit owner. `sequence` holds the
// owning ring index plus one, shifted left by one, with the low bit set while
// that owner is still copying its texts in (0: never written). Ownership
// only ever passes to a larger index, and only from a finished record: a
// writer that finds its slot already owned by a later index (it was
// preempted for a whole lap of the ring) or still being written by an
// earlier one gives up and counts itself dropped, so a stale writer can never
// land its older record over a newer one, and two writers never copy into
// one slot at once. A writer that gives up on a busy slot leaves its index in
// `abandoned`, so that the drain can tell a lost index from one whose writer
// has not got there yet. The payload is atomic words so that a drain reading
// a slot a writer is overwriting is a detected torn read, not a data race.
// Payload stores are release and loads acquire instead of the usual fences
// (the same cost on x86, and ThreadSanitizer understands them): a reader that
// sees any new word also sees the claim stored before it.
struct RtLogRing::Slot {
  std::atomic<std::uint64_t> message[kMessageWords];
  std::atomic<std::uint64_t> target[kTargetWords];
  std::atomic<std::uint64_t> sequence{0};
  std::atomic<std::uint64_t> target_length{0};
  std::atomic<std::uint64_t> message_length{0};
  std::atomic<std::uint32_t> abandoned{0};  // low 32 bits of (index + 1)
  std::atomic<std::uint8_t> level{kFreshLevel};
};
static_assert(sizeof(RtLogRing::Slot) == 384);

namespace detail {
std::size_t cut_utf8(const char* text, std::size_t length, std::size_t max_bytes) noexcept {
  return platform::utf8_prefix_length(std::string_view(text, length), max_bytes);
}
}  // namespace detail

namespace {

constexpr std::uint64_t kWriting = 1;
constexpr std::uint64_t owned_by(std::uint64_t index) noexcept { return (index + 1) << 1; }
constexpr std::uint64_t owner_of(std::uint64_t sequence) noexcept { return (sequence >> 1) - 1; }
constexpr bool is_fresh(std::uint64_t sequence) noexcept { return sequence == 0; }
constexpr std::uint32_t abandon_mark(std::uint64_t index) noexcept { return static_cast<std::uint32_t>(index + 1); }

template <std::size_t Words>
void store_words(std::atomic<std::uint64_t> (&dst)[Words], std::string_view bytes) noexcept {
  std::uint64_t local[Words] = {};
  std::memcpy(local, bytes.data(), bytes.size());
  const std::size_t used = (bytes.size() + kWordBytes - 1) / kWordBytes;
  for (std::size_t w = 0; w < used; ++w) dst[w].store(local[w], std::memory_order_release);
}

template <std::size_t Words>
void load_words(const std::atomic<std::uint64_t> (&src)[Words], std::size_t length, char* out) noexcept {
  std::uint64_t local[Words];
  const std::size_t used = (length + kWordBytes - 1) / kWordBytes;
  for (std::size_t w = 0; w < used; ++w) local[w] = src[w].load(std::memory_order_acquire);
  std::memcpy(out, local, length);
}

}  // namespace

RtLogRing::RtLogRing() : slots_(new Slot[kSlots]) {}
RtLogRing::~RtLogRing() { delete[] slots_; }

void RtLogRing::push(Level level, std::string_view target, std::string_view message) noexcept {
  push_interrupted_for_test(level, target, message, nullptr, nullptr);
}

void RtLogRing::push_interrupted_for_test(Level level, std::string_view target, std::string_view message,
                                          const Pause* before_claim, const Pause* mid_record) noexcept {
  const std::uint64_t i = write_index_.fetch_add(1, std::memory_order_acq_rel);
  const std::uint64_t r = read_index_.load(std::memory_order_relaxed);
  const bool full = i > r && i - r > kSlots - 1;
  if (full) dropped_.fetch_add(1, std::memory_order_relaxed);
  const auto give_up = [&] {
    if (!full) dropped_.fetch_add(1, std::memory_order_relaxed);
  };
  if (before_claim != nullptr) before_claim->run();

  Slot& slot = slots_[i % kSlots];
  std::uint64_t seen = slot.sequence.load(std::memory_order_acquire);
  for (;;) {
    if (!is_fresh(seen) && owner_of(seen) > i) {
      // Overtaken: a later lap owns the slot. Its record stays.
      give_up();
      return;
    }
    if ((seen & kWriting) != 0) {
      // An earlier writer, preempted for a whole lap, is still copying its
      // record in. Two copies into one slot would tear both, and waiting is
      // not allowed: this record is lost, and says so.
      slot.abandoned.store(abandon_mark(i), std::memory_order_release);
      give_up();
      return;
    }
    if (slot.sequence.compare_exchange_weak(seen, owned_by(i) | kWriting, std::memory_order_acq_rel,
                                            std::memory_order_acquire)) {
      break;
    }
  }

  target = target.substr(0, std::min(target.size(), kTargetBytes));
  message = message.substr(0, platform::utf8_prefix_length(message, kMessageBytes));
  slot.level.store(static_cast<std::uint8_t>(level), std::memory_order_release);
  store_words(slot.target, target);
  slot.target_length.store(target.size(), std::memory_order_release);
  if (mid_record != nullptr) mid_record->run();
  store_words(slot.message, message);
  slot.message_length.store(message.size(), std::memory_order_release);
  // Nobody else changes a slot that is being written: a plain store publishes.
  slot.sequence.store(owned_by(i), std::memory_order_release);
}

void RtLogRing::begin_write_for_test(std::uint64_t index) noexcept {
  slots_[index % kSlots].sequence.store(owned_by(index) | kWriting, std::memory_order_release);
}

void RtLogRing::drain() {
  const std::uint64_t w = write_index_.load(std::memory_order_acquire);
  const std::uint64_t r = read_index_.load(std::memory_order_relaxed);
  const std::uint64_t d = dropped_.exchange(0, std::memory_order_acq_rel);
  const std::uint64_t start = std::max(r, w > kSlots ? w - kSlots : 0);
  // Indices found lost by the previous drain while it read are reported now,
  // ahead of the records, like those lost to a lap.
  const std::uint64_t skipped = start - r + lost_while_reading_;
  lost_while_reading_ = 0;
  if (d > 0 || skipped > 0) {
    log(Level::Warn, "veva_log::rt", fmt::format("[rt] dropped={} skipped={}", d, skipped));
  }

  char target[kTargetBytes];
  char message[kMessageBytes];
  std::uint64_t i = start;
  for (; i < w; ++i) {
    const Slot& slot = slots_[i % kSlots];
    const std::uint64_t seen = slot.sequence.load(std::memory_order_acquire);
    if (seen != owned_by(i)) {
      if (!is_fresh(seen) && owner_of(seen) > i) {
        ++lost_while_reading_;  // overwritten by a later lap
        continue;
      }
      if (slot.abandoned.load(std::memory_order_acquire) == abandon_mark(i)) {
        ++lost_while_reading_;  // its writer gave the slot up
        continue;
      }
      break;  // still being written, or its writer has not got there yet
    }
    const std::uint8_t raw_level = slot.level.load(std::memory_order_acquire);
    const std::size_t target_length =
        std::min<std::uint64_t>(slot.target_length.load(std::memory_order_acquire), kTargetBytes);
    const std::size_t message_length =
        std::min<std::uint64_t>(slot.message_length.load(std::memory_order_acquire), kMessageBytes);
    load_words(slot.target, target_length, target);
    load_words(slot.message, message_length, message);
    if (slot.sequence.load(std::memory_order_acquire) != owned_by(i)) {
      // A later lap took the slot while it was copied: the copy may be torn
      // and the record is gone.
      ++lost_while_reading_;
      continue;
    }

    const Level level = raw_level >= 1 && raw_level <= 5 ? static_cast<Level>(raw_level) : Level::Debug;
    std::string_view target_text(target, target_length);
    if (!platform::is_valid_utf8(target_text)) target_text = "<invalid utf8>";
    if (!enabled(level, target_text)) continue;
    std::string_view text(message, message_length);
    if (!platform::is_valid_utf8(text)) text = "<invalid utf8>";
    log(level, target_text, fmt::format("[rt] seq={} {}", i, text));
  }
  read_index_.store(i, std::memory_order_release);
}

namespace {

// Created on first use and kept while the library is loaded: a writer on
// some host thread may push at any moment.
std::atomic<RtLogRing*> g_ring{nullptr};

RtLogRing& process_ring() {
  RtLogRing* ring = g_ring.load(std::memory_order_acquire);
  if (ring != nullptr) return *ring;
  auto* fresh = new RtLogRing;
  if (g_ring.compare_exchange_strong(ring, fresh, std::memory_order_acq_rel)) return *fresh;
  delete fresh;  // another thread won
  return *ring;
}

// Constant-initialised, so it outlives the drain thread's owner at exit.
std::mutex g_drain_mutex;
std::mutex& drain_mutex() { return g_drain_mutex; }

}  // namespace

void create_rt_log_ring() { (void)process_ring(); }

void release_rt_log_ring() noexcept {
  std::lock_guard lock(drain_mutex());
  delete g_ring.exchange(nullptr, std::memory_order_acq_rel);
}

void rt_log_push(Level level, std::string_view target, std::string_view message) noexcept {
  process_ring().push(level, target, message);
}

void rt_log_drain() {
  std::lock_guard lock(drain_mutex());
  process_ring().drain();
}

}  // namespace veva_log::rt
