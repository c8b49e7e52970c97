#pragma once

// Formatting front ends for the two log paths the adapter uses: the facade
// (main-thread code, formatted only when the level is enabled) and the
// real-time ring (audio-thread code, formatted into a stack buffer).

#include <fmt/format.h>

#include <cstddef>
#include <string_view>

#include "veva_log/log.hpp"
#include "veva_log/rt.hpp"

namespace veva_clap_adapter::detail {

using veva_log::Level;

// Facade: the message is built only when a line at this level would be kept.
template <typename... Args>
void logf(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) noexcept {
  try {
    if (!veva_log::enabled(level, target)) return;
    veva_log::log(level, target, fmt::format(format, std::forward<Args>(args)...));
  } catch (...) {
    // Logging never takes a host call down with it.
  }
}

// Ring: never allocates. The ring record holds 256 message bytes, so that is
// all we ever format; the ring itself trims a cut UTF-8 character.
inline constexpr std::size_t kRtMessageBytes = 256;

template <typename... Args>
void rt_logf(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) noexcept {
  char buffer[kRtMessageBytes];
  std::size_t size = 0;
  try {
    auto result = fmt::format_to_n(buffer, sizeof buffer, format, std::forward<Args>(args)...);
    size = result.size < sizeof buffer ? result.size : sizeof buffer;
  } catch (...) {
    size = 0;
  }
  veva_log::rt::rt_log_push(level, target, std::string_view(buffer, size));
}

inline void rt_log(Level level, std::string_view target, std::string_view message) noexcept {
  veva_log::rt::rt_log_push(level, target, message);
}

inline const char* bool_text(bool value) noexcept { return value ? "true" : "false"; }

}  // namespace veva_clap_adapter::detail
