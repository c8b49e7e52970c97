/*
 * Reads one environment variable through getenv and copies its value; an unset variable gives
 * nothing.
 */
#include "platform/env.hpp"

#include <cstdlib>

namespace platform {

std::optional<std::string> env_var(std::string_view name) {
  const std::string key(name);
  const char* value = std::getenv(key.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace platform
