#include <windows.h>

#include "platform/env.hpp"
#include "platform/paths.hpp"
#include "platform/wide.hpp"

namespace platform {

namespace {

std::filesystem::path module_file_name(HMODULE module) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) {
      buffer.resize(n);
      return std::filesystem::path(buffer);
    }
    // Truncated: long paths go beyond MAX_PATH.
    if (buffer.size() >= 32768) return {};
    buffer.resize(buffer.size() * 2);
  }
}

// A folder from a variable: set, valid Unicode and not empty. The value goes
// into the path as UTF-16 through the conversion layer, never as narrow text.
std::optional<std::filesystem::path> folder_from(std::string_view variable) {
  auto value = env_var_utf8(variable);
  if (!value || value->empty()) return std::nullopt;
  return path_from_utf8(*value);
}

}  // namespace

std::filesystem::path executable_path() { return module_file_name(nullptr); }

std::filesystem::path module_path(const void* address) {
  if (address == nullptr) return {};
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCWSTR>(address), &module)) {
    return {};
  }
  return module_file_name(module);
}

std::optional<std::filesystem::path> local_app_data_dir() { return folder_from("LOCALAPPDATA"); }

std::optional<std::filesystem::path> roaming_app_data_dir() { return folder_from("APPDATA"); }

std::filesystem::path temp_dir() {
  std::wstring buffer(MAX_PATH + 1, L'\0');
  const DWORD n = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
  if (n == 0 || n > buffer.size()) return std::filesystem::path(L".");
  buffer.resize(n);
  return std::filesystem::path(buffer);
}

}  // namespace platform
