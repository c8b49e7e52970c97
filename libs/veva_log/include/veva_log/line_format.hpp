#pragma once

#include <string>
#include <string_view>

#include "platform/time.hpp"
#include "veva_log/log.hpp"

namespace veva_log {

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view level_name(Level level) noexcept;

// One log line as written to the file and to standard error:
// "[2025-01-31T09:30:05Z INFO  target] message\n"; further lines of the
// message are indented by four spaces.
std::string format_line(platform::SystemTime time, Level level, std::string_view target,
                        std::string_view message);

}  // namespace veva_log
