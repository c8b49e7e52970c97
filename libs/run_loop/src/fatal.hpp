#pragma once

#include <string_view>

namespace pellamy_run_loop::detail {

inline constexpr std::string_view kLogTarget = "pellamy_run_loop::run_loop";

// Logs an inconsistency the loop cannot recover from, then aborts. The text
// also goes to standard error, because the log may be buffered or filtered
// and this is the last thing the process says.
[[noreturn]] void fatal(std::string_view message) noexcept;

}  // namespace pellamy_run_loop::detail
