#pragma once

// The one parameter store of an instance, shared by the host's threads, the
// audio thread, the editor page, state restore and the room abilities. Every
// field is a single 32-bit word or byte; writers store whole words and readers
// load whole words, so there is no lock and the audio thread never waits.

#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "tarrow_plugin/params.hpp"

namespace tarrow_plugin {

inline constexpr std::size_t kStoreValueCount = 84;

// A plain copy of the store's values: positions 0..62 the continuous values in
// table order, 63..83 the switches in id order as 1.0 or 0.0.
struct ParamValues {
  std::array<float, kStoreValueCount> values{};
  bool bypass = false;
};

class ParamStore {
 public:
  ParamStore();

  // Plain value at store position `pos` (id - 1).
  float value(std::size_t pos) const {
    return std::bit_cast<float>(values_[pos].load(std::memory_order_relaxed));
  }
  bool bypass() const { return bypass_.load(std::memory_order_relaxed); }
  float sample_rate() const { return std::bit_cast<float>(sample_rate_.load(std::memory_order_relaxed)); }
  std::uint32_t block_size() const { return block_size_.load(std::memory_order_relaxed); }
  bool active() const { return active_.load(std::memory_order_relaxed); }

  // Raw whole-word stores. Non-finite values are refused (nothing is stored)
  // so that a NaN can never reach the chain, the saved state or a meter file.
  void store_raw(std::size_t pos, float v) {
    if (!std::isfinite(v)) return;
    values_[pos].store(std::bit_cast<std::uint32_t>(v), std::memory_order_relaxed);
  }
  void set_bypass(bool on) { bypass_.store(on, std::memory_order_relaxed); }
  void set_audio_context(float sample_rate, std::uint32_t block_size, bool active) {
    sample_rate_.store(std::bit_cast<std::uint32_t>(sample_rate), std::memory_order_relaxed);
    block_size_.store(block_size, std::memory_order_relaxed);
    active_.store(active, std::memory_order_relaxed);
  }

  // Writes the plain value of parameter `id` (0..84) after clamping through
  // the tables: continuous values to their row's range, the bypass and
  // switches to on (>= 0.5) or off. Returns the value stored, or nothing for
  // an id that is no parameter or a non-finite value (nothing stored).
  std::optional<float> set_plain(std::uint32_t id, double plain);

  // The plain value of parameter `id` (bypass as 1.0/0.0); nothing for ids >= 85.
  std::optional<float> plain(std::uint32_t id) const;

  // The normalised value the host sees for `id`; nothing for ids >= 85.
  std::optional<double> normalized(std::uint32_t id) const;

 private:
  std::array<std::atomic<std::uint32_t>, kStoreValueCount> values_;
  std::atomic<std::uint32_t> sample_rate_{0};
  std::atomic<std::uint32_t> block_size_{0};
  std::atomic<bool> active_{false};
  std::atomic<bool> bypass_{false};
};

static_assert(std::atomic<std::uint32_t>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

ParamValues snapshot_values(const ParamStore& store);
// Writes the bypass, then the 63 continuous values clamped to their rows, then
// the 21 switches as 1.0 (>= 0.5) or 0.0. Non-finite entries leave the stored
// value as it was.
void apply_values(ParamStore& store, const ParamValues& values);
// Store position of a value given as (kind, index).
std::size_t store_position(ParamKind kind, std::size_t index);

}  // namespace tarrow_plugin
