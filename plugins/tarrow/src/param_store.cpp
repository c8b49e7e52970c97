/*
 * Holds every parameter's current plain value as float bits in atomic 32-bit slots, with
 * continuous values first and switch values after them, while bypass is kept apart through
 * set_bypass and bypass(). Writes go through set_plain, which classifies an id with param_kind,
 * snaps switches and bypass to 0 or 1 and clamps continuous values into their row's range. Reads
 * come back as plain values or as normalized values. snapshot_values and apply_values copy the
 * whole set out and back in.
 */
#include "tarrow_plugin/param_store.hpp"

#include <algorithm>
#include <cmath>

namespace tarrow_plugin {

// Seeds each slot with its row's default, so a read before any host write reports the table
// defaults: switches as 0 or 1 from default_on, continuous rows as their default_value.
ParamStore::ParamStore() {
  for (std::size_t i = 0; i < kContinuousCount; ++i) {
    values_[i].store(std::bit_cast<std::uint32_t>(default_plain(ParamKind::Continuous, i)),
                     std::memory_order_relaxed);
  }
  for (std::size_t i = 0; i < kSwitchCount; ++i) {
    values_[kContinuousCount + i].store(std::bit_cast<std::uint32_t>(default_plain(ParamKind::Switch, i)),
                                        std::memory_order_relaxed);
  }
}

// Maps a kind's index to its slot. Switch index 3 lands at kContinuousCount + 3, and any other
// kind keeps its index.
std::size_t store_position(ParamKind kind, std::size_t index) {
  return kind == ParamKind::Switch ? kContinuousCount + index : index;
}

// Unknown ids and non-finite input return nullopt and change nothing. The returned float is what
// was stored: 30 on the -24..24 input row stores and returns 24. No step rounding happens here, so
// a stepped row can hold a fractional plain value.
std::optional<float> ParamStore::set_plain(std::uint32_t id, double plain) {
  const auto cls = param_kind(id);
  if (!cls || !std::isfinite(plain)) return std::nullopt;
  switch (cls->kind) {
    case ParamKind::Bypass:
      set_bypass(plain >= 0.5);
      return plain >= 0.5 ? 1.0f : 0.0f;
    case ParamKind::Switch: {
      const float v = plain >= 0.5 ? 1.0f : 0.0f;
      store_raw(store_position(cls->kind, cls->index), v);
      return v;
    }
    case ParamKind::Continuous:
      break;
  }
  const ParamSpec& row = continuous_spec(cls->index);
  const double clamped = std::clamp(plain, static_cast<double>(row.min), static_cast<double>(row.max));
  const float v = std::clamp(static_cast<float>(clamped), row.min, row.max);
  store_raw(cls->index, v);
  return v;
}

std::optional<float> ParamStore::plain(std::uint32_t id) const {
  const auto cls = param_kind(id);
  if (!cls) return std::nullopt;
  if (cls->kind == ParamKind::Bypass) return bypass() ? 1.0f : 0.0f;
  return value(store_position(cls->kind, cls->index));
}

std::optional<double> ParamStore::normalized(std::uint32_t id) const {
  const auto cls = param_kind(id);
  if (!cls) return std::nullopt;
  switch (cls->kind) {
    case ParamKind::Bypass:
      return bypass() ? 1.0 : 0.0;
    case ParamKind::Switch:
      // After set_plain a switch slot holds 0 or 1, and the 0.5 threshold reports it as normalized
      // 0 or 1.
      return value(store_position(cls->kind, cls->index)) >= 0.5f ? 1.0 : 0.0;
    case ParamKind::Continuous:
      break;
  }
  return plain_to_normalized(cls->kind, cls->index, value(cls->index));
}

ParamValues snapshot_values(const ParamStore& store) {
  ParamValues out;
  // Copies slots by position, so the result follows the store's layout: continuous values, then
  // switches.
  for (std::size_t i = 0; i < kStoreValueCount; ++i) out.values[i] = store.value(i);
  out.bypass = store.bypass();
  return out;
}

// Bypass is set directly. Every other value goes through set_plain by id, so values are clamped,
// switches snap to 0 or 1, and a non-finite entry leaves its slot unchanged.
void apply_values(ParamStore& store, const ParamValues& values) {
  store.set_bypass(values.bypass);
  for (std::size_t i = 0; i < kContinuousCount; ++i) {
    store.set_plain(static_cast<std::uint32_t>(i + 1), values.values[i]);
  }
  for (std::size_t i = 0; i < kSwitchCount; ++i) {
    store.set_plain(static_cast<std::uint32_t>(FIRST_SWITCH_ID + i), values.values[kContinuousCount + i]);
  }
}

}  // namespace tarrow_plugin
