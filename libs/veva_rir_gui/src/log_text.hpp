#pragma once

// Log helpers shared by this library's modules: targets, and the forms in
// which values are written into log lines.

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "veva_clap_adapter/result.hpp"
#include "veva_log/log.hpp"

namespace veva_rir_gui::detail {

inline constexpr std::string_view kControllerTarget = "veva_rir_gui::controller";
inline constexpr std::string_view kRuntimeTarget = "veva_rir_gui::runtime";
inline constexpr std::string_view kSessionTarget = "veva_rir_gui::session";
inline constexpr std::string_view kCursorTarget = "veva_rir_gui::commands::cursor";

// Formats and writes only when the line would be kept.
template <class... Args>
void logf(veva_log::Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (!veva_log::enabled(level, target)) return;
  veva_log::log(level, target, fmt::format(format, std::forward<Args>(args)...));
}

// "ThreadId(3)"
inline std::string thread_text(std::uint64_t number) { return fmt::format("ThreadId({})", number); }

// A result's debug form: "Ok(())" or "Err(<error's debug form>)".
inline std::string result_text(const veva_clap_adapter::Status& status) {
  return status.ok() ? std::string("Ok(())") : "Err(" + status.error().debug() + ")";
}

// The shortest text that reads back to the same value, without exponent; an
// integral value has no fraction (1.0 prints as 1).
std::string number_text(double value);

}  // namespace veva_rir_gui::detail
