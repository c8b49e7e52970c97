/*
 * Holds the editor's pixel size and its fixed limits, with the size packed into one atomic word
 * and a change counter beside it. create is the only way to make one, since the constructor needs
 * a PassKey, and it pairs the state with a fresh scale cell. Every stored size is clamped first.
 * set_size stores the new size and then bumps the counter, which request_host_resize compares
 * across a host call to notice a size set during it.
 */
#include "veva_rir_gui/size_state.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "veva_log/log.hpp"

namespace veva_rir_gui {

std::pair<std::shared_ptr<GuiSizeState>, std::shared_ptr<GuiScaleCell>> GuiSizeState::create(
    std::uint32_t width, std::uint32_t height, GuiSizeLimits limits) {
  // Aborts with a log line and a stderr message, instead of returning an error.
  if (limits.min_width > limits.max_width || limits.min_height > limits.max_height) {
    // Limits are compile-time choices of the caller; going on would leave a
    // size state whose clamp has no answer.
    veva_log::error("veva_rir_gui::size", "assertion failed: min <= max");
    std::fputs("assertion failed: min <= max\n", stderr);
    std::abort();
  }
  return {std::make_shared<GuiSizeState>(PassKey{}, GuiSize{width, height}, limits), std::make_shared<GuiScaleCell>()};
}

// The starting size is clamped too, but it does not count as a change, so the counter is left
// alone.
GuiSizeState::GuiSizeState(PassKey, GuiSize size, GuiSizeLimits limits) : limits_(limits), size_(0) {
  size_.store(pack(clamp(size)), std::memory_order_release);
}

// Example: limits 200..800 wide and 100..600 high turn 1000x50 into 800x100.
GuiSize GuiSizeState::clamp(GuiSize size) const {
  return GuiSize{std::clamp(size.width, limits_.min_width, limits_.max_width),
                 std::clamp(size.height, limits_.min_height, limits_.max_height)};
}

// Returns the size actually stored, which may differ from the request.
GuiSize GuiSizeState::set_size(GuiSize size) {
  const GuiSize clamped = clamp(size);
  size_.store(pack(clamped), std::memory_order_release);
  change_counter_.fetch_add(1, std::memory_order_acq_rel);
  return clamped;
}

}  // namespace veva_rir_gui
