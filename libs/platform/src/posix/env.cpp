/*
 * Environment access on POSIX through getenv, setenv and unsetenv. Every query goes through
 * env_var, and the UTF-8 form treats a value that fails is_valid_utf8 as if it were unset.
 */
#include "platform/env.hpp"

#include <cstdlib>

#include "platform/utf8.hpp"

namespace platform {

std::optional<std::string> env_var(std::string_view name) {
  const std::string key(name);
  const char* value = std::getenv(key.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

bool env_var_is_set(std::string_view name) { return env_var(name).has_value(); }

std::optional<std::string> env_var_utf8(std::string_view name) {
  auto value = env_var(name);
  // A set but non-UTF-8 value reads as unset here, while env_var_is_set still reports it as set.
  if (value && !is_valid_utf8(*value)) return std::nullopt;
  return value;
}

bool set_env_var(std::string_view name, std::string_view value) {
  // The final 1 overwrites an existing value.
  return ::setenv(std::string(name).c_str(), std::string(value).c_str(), 1) == 0;
}

bool unset_env_var(std::string_view name) { return ::unsetenv(std::string(name).c_str()) == 0; }

}  // namespace platform
