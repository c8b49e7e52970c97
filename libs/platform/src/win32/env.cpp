/*
 * Environment access on Windows through the UTF-16 calls. env_var turns unpaired surrogates into
 * U+FFFD, while env_var_utf8 treats such a value as unset.
 */
#include <windows.h>

#include "platform/env.hpp"
#include "platform/wide.hpp"

namespace platform {

namespace {

// The raw UTF-16 value; nothing when the variable is not set.
std::optional<std::u16string> read_wide(std::string_view name) {
  const std::wstring key = win32::widen(name);
  std::wstring value(64, L'\0');
  for (;;) {
    // Cleared first because a return of 0 also reports an empty value; only ERROR_ENVVAR_NOT_FOUND
    // means the variable is unset.
    SetLastError(ERROR_SUCCESS);
    const DWORD n = GetEnvironmentVariableW(key.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::u16string();  // set, and empty
    }
    if (n < value.size()) {
      value.resize(n);
      return std::u16string(value.begin(), value.end());
    }
    // On the next call the buffer fits; a value that grew meanwhile simply goes round the loop
    // again.
    value.resize(n);  // n counts the terminating NUL here
  }
}

}  // namespace

std::optional<std::string> env_var(std::string_view name) {
  auto value = read_wide(name);
  if (!value) return std::nullopt;
  return utf16_to_utf8(*value);
}

bool env_var_is_set(std::string_view name) { return read_wide(name).has_value(); }

std::optional<std::string> env_var_utf8(std::string_view name) {
  auto value = read_wide(name);
  if (!value) return std::nullopt;
  return utf16_to_utf8_exact(*value);
}

bool set_env_var(std::string_view name, std::string_view value) {
  return SetEnvironmentVariableW(win32::widen(name).c_str(), win32::widen(value).c_str()) != 0;
}

bool unset_env_var(std::string_view name) { return SetEnvironmentVariableW(win32::widen(name).c_str(), nullptr) != 0; }

}  // namespace platform
