// Placeholder sink until the file logger and the real-time ring land.
#include <cstdio>

#include "veva_log/log.hpp"
#include "veva_log/rt.hpp"

namespace veva_log {

bool enabled(Level level, std::string_view) { return level <= Level::Info; }

void log(Level level, std::string_view target, std::string_view message) {
  if (!enabled(level, target)) return;
  std::fprintf(stderr, "%d %.*s: %.*s\n", static_cast<int>(level), static_cast<int>(target.size()),
               target.data(), static_cast<int>(message.size()), message.data());
}

}  // namespace veva_log

namespace veva_log::rt {

void rt_log_push(Level, std::string_view, std::string_view) noexcept {}

}  // namespace veva_log::rt
