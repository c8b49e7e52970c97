#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string_view>

#include <fmt/format.h>

#include "veva_log/log.hpp"

namespace veva_log::rt {

// Real-time safe logging for code a host may call on its audio thread: copies
// the texts into a fixed-size record of a lock-free ring (cut to fit), never
// allocates, locks or waits.
void rt_log_push(Level level, std::string_view target, std::string_view message) noexcept;

// The same with the message formatted into a fixed stack buffer (no heap for
// the usual argument types); a message that does not fit is cut after its
// last complete UTF-8 character.
template <typename... Args>
void rt_log_pushf(Level level, std::string_view target, fmt::format_string<Args...> format,
                  Args&&... args) noexcept;

// Creates the process ring (1.5 MiB) unless it exists. Pushes and drains
// create it on first use too, but set-up calls this first so that an audio
// thread never pays for the allocation.
void create_rt_log_ring();

// Frees the process ring (see release_logging()).
void release_rt_log_ring() noexcept;

// Moves every complete record to the logging facade. Called by the drain
// thread (and by tests); drains are serialised.
void rt_log_drain();

// Starts the drain thread "veva-rt-log-drain" (once; later calls do nothing
// while it runs).
void start_rt_log_drain(std::chrono::milliseconds period = std::chrono::milliseconds(100));

// Stops and joins the drain thread, delivering what is left in the ring. A
// stop wakes the thread at once, so this returns within one drain. The
// library calls it on its last deinit so that no thread of ours outlives it.
void stop_rt_log_drain();

// Starts the drain thread again after a stop if it was running before (a
// host may init the library again without unloading it).
void resume_rt_log_drain();

bool rt_log_drain_running();

// The lock-free ring of fixed-size records. One per process serves the
// functions above; tests make their own.
class RtLogRing {
 public:
  static constexpr std::size_t kSlots = 4096;
  static constexpr std::size_t kMessageBytes = 256;
  static constexpr std::size_t kTargetBytes = 96;

  RtLogRing();
  ~RtLogRing();
  RtLogRing(const RtLogRing&) = delete;
  RtLogRing& operator=(const RtLogRing&) = delete;

  void push(Level level, std::string_view target, std::string_view message) noexcept;
  // Logs "[rt] dropped=D skipped=S" when records were lost, then each
  // complete record at its level as "[rt] seq=I text".
  void drain();

  // Test hooks: the drain's view of the ring.
  std::uint64_t write_index() const noexcept { return write_index_.load(std::memory_order_acquire); }
  std::uint64_t read_index() const noexcept { return read_index_.load(std::memory_order_acquire); }
  // Marks slot `index` as being written, as a writer does before its copy.
  void begin_write_for_test(std::uint64_t index) noexcept;
  // A push that calls back at two points, as if the writer were preempted
  // there: after taking its index and before claiming its slot, and in the
  // middle of copying its record. Either may be null.
  struct Pause {
    void (*fn)(void*);
    void* context;
    void run() const { fn(context); }
  };
  void push_interrupted_for_test(Level level, std::string_view target, std::string_view message,
                                 const Pause* before_claim, const Pause* mid_record) noexcept;

  struct Slot;

 private:
  Slot* slots_;
  std::atomic<std::uint64_t> write_index_{0};
  std::atomic<std::uint64_t> read_index_{0};
  std::atomic<std::uint64_t> dropped_{0};
  // Indices the last drain found overwritten or given up while it read;
  // drains are serialised, so only they touch it.
  std::uint64_t lost_while_reading_ = 0;
};

namespace detail {
std::size_t cut_utf8(const char* text, std::size_t length, std::size_t max_bytes) noexcept;
}

template <typename... Args>
void rt_log_pushf(Level level, std::string_view target, fmt::format_string<Args...> format,
                  Args&&... args) noexcept {
  // Four spare bytes let the cut see the character that crosses the limit.
  std::array<char, RtLogRing::kMessageBytes + 4> buffer;
  std::size_t length = 0;
  try {
    const auto result = fmt::format_to_n(buffer.data(), buffer.size(), format, std::forward<Args>(args)...);
    length = result.size < buffer.size() ? result.size : buffer.size();
  } catch (...) {
    length = 0;
  }
  length = detail::cut_utf8(buffer.data(), length, RtLogRing::kMessageBytes);
  rt_log_push(level, target, std::string_view(buffer.data(), length));
}

}  // namespace veva_log::rt
