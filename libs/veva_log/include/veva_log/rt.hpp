#pragma once

#include <string_view>

#include "veva_log/log.hpp"

namespace veva_log::rt {

// Real-time safe logging for code a host may call on its audio thread: copies
// the texts into a fixed-size record of a lock-free ring (cut to fit), never
// allocates, locks or waits.
void rt_log_push(Level level, std::string_view target, std::string_view message) noexcept;

}  // namespace veva_log::rt
