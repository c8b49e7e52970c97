/*
 * Renders one record as a line: the UTC time to the second, the level padded to five characters,
 * the target, the message and a newline. Each line after the first in a multi-line message is
 * indented by four spaces.
 */
#include "veva_log/line_format.hpp"

#include <fmt/format.h>

namespace veva_log {

std::string_view level_name(Level level) noexcept {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  // An out-of-range value prints as DEBUG.
  return "DEBUG";
}

std::string format_line(platform::SystemTime time, Level level, std::string_view target,
                        std::string_view message) {
  const platform::CivilTime t = platform::utc_civil(time);
  std::string line = fmt::format("[{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z {:<5} {}] ", t.year, t.month, t.day,
                                 t.hour, t.minute, t.second, level_name(level), target);
  line.reserve(line.size() + message.size() + 1);
  for (const char c : message) {
    line += c;
    if (c == '\n') line += "    ";
  }
  line += '\n';
  return line;
}

}  // namespace veva_log
