#pragma once

// The editor's size state and scale cell, one pair per instance, shared by
// the GUI controller, the resize commands and the editor runtime.

#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "veva_clap_adapter/ext/gui.hpp"

namespace veva_rir_gui {

using veva_clap_adapter::GuiSize;

struct GuiSizeLimits {
  std::uint32_t min_width = 0;
  std::uint32_t min_height = 0;
  std::uint32_t max_width = 0;
  std::uint32_t max_height = 0;
};

// A scale that can become bounds: positive and normal. Zero, negatives,
// subnormals, infinities and NaN are refused wherever a scale comes in.
inline bool is_valid_scale(double scale) { return std::isnormal(scale) && scale > 0.0; }

// The last scale the controller accepted; a new editor session starts with it.
class GuiScaleCell {
 public:
  double get() const {
    std::lock_guard lock(mutex_);
    return scale_;
  }
  void set(double scale) {
    std::lock_guard lock(mutex_);
    scale_ = scale;
  }

 private:
  mutable std::mutex mutex_;
  double scale_ = 1.0;
};

class GuiSizeState {
  struct PassKey {};

 public:
  // The initial size is clamped into the limits. A minimum above its maximum
  // is a programming error: the process stops with
  // "assertion failed: min <= max".
  static std::pair<std::shared_ptr<GuiSizeState>, std::shared_ptr<GuiScaleCell>> create(std::uint32_t width,
                                                                                       std::uint32_t height,
                                                                                       GuiSizeLimits limits);

  GuiSizeState(PassKey, GuiSize size, GuiSizeLimits limits);

  const GuiSizeLimits& limits() const { return limits_; }

  // Each axis into its own [min, max].
  GuiSize clamp(GuiSize size) const;

  // The current size, read as one word so that width and height always belong
  // together.
  GuiSize size() const { return unpack(size_.load(std::memory_order_acquire)); }

  // Clamps, stores (one word) and then counts the change; returns what was stored.
  GuiSize set_size(GuiSize size);

  std::uint64_t change_counter() const { return change_counter_.load(std::memory_order_acquire); }

  // When set, sizes reach the webview without division by the scale.
  bool unscaled_sizes() const { return unscaled_sizes_.load(std::memory_order_relaxed); }
  void set_unscaled_sizes(bool unscaled) { unscaled_sizes_.store(unscaled, std::memory_order_relaxed); }

  bool can_resize() const { return true; }

 private:
  static std::uint64_t pack(GuiSize s) { return (std::uint64_t{s.width} << 32) | s.height; }
  static GuiSize unpack(std::uint64_t word) {
    return GuiSize{static_cast<std::uint32_t>(word >> 32), static_cast<std::uint32_t>(word & 0xffffffffu)};
  }

  const GuiSizeLimits limits_;
  std::atomic<std::uint64_t> size_;
  std::atomic<std::uint64_t> change_counter_{0};
  std::atomic<bool> unscaled_sizes_{false};
};

static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

}  // namespace veva_rir_gui
