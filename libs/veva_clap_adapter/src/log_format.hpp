#pragma once

// Formatting front ends for the two log paths the adapter uses: the facade
// (main-thread code, formatted only when the level is enabled) and the
// real-time ring (audio-thread code, formatted into a stack buffer).

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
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

// Ring: formatted into a stack buffer, never allocates.
template <typename... Args>
void rt_logf(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) noexcept {
  veva_log::rt::rt_log_pushf(level, target, format, std::forward<Args>(args)...);
}

inline void rt_log(Level level, std::string_view target, std::string_view message) noexcept {
  veva_log::rt::rt_log_push(level, target, message);
}

// A 64-bit float written as a plain decimal number in its shortest exact form
// ("0.5", "1", "0.0000001"); "NaN", "inf" and "-inf" for the others.
struct Decimal {
  double value;
};

// A small per-process number for the calling thread, counted from 1 in the
// order threads first ask.
std::uint64_t current_thread_number() noexcept;

// Formats as "ThreadId(N)" with the calling thread's number.
struct ThreadIdText {};

inline const char* bool_text(bool value) noexcept { return value ? "true" : "false"; }

}  // namespace veva_clap_adapter::detail

template <>
struct fmt::formatter<veva_clap_adapter::detail::Decimal> : fmt::formatter<std::string_view> {
  template <typename Context>
  auto format(veva_clap_adapter::detail::Decimal d, Context& ctx) const {
    if (std::isnan(d.value)) return fmt::format_to(ctx.out(), "NaN");
    if (std::isinf(d.value)) return fmt::format_to(ctx.out(), "{}", d.value < 0 ? "-inf" : "inf");
    char buffer[400];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, d.value, std::chars_format::fixed);
    return fmt::format_to(ctx.out(), "{}", std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer)));
  }
};

template <>
struct fmt::formatter<veva_clap_adapter::detail::ThreadIdText> : fmt::formatter<std::string_view> {
  template <typename Context>
  auto format(veva_clap_adapter::detail::ThreadIdText, Context& ctx) const {
    return fmt::format_to(ctx.out(), "ThreadId({})", veva_clap_adapter::detail::current_thread_number());
  }
};
