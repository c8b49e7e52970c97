/*
 * Finds well-known locations on POSIX: the executable through /proc/self/exe, the module that
 * holds an address through dladdr, and the data, config and temp folders from environment
 * variables, with home-relative defaults. An empty or non-UTF-8 variable counts as unset.
 */
#include "platform/paths.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <system_error>

#include "platform/env.hpp"

namespace platform {

std::filesystem::path executable_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  // If the link cannot be read, the result is an empty path.
  if (ec) return {};
  return path;
}

std::filesystem::path module_path(const void* address) {
  Dl_info info{};
  if (address == nullptr || ::dladdr(address, &info) == 0 || info.dli_fname == nullptr) return {};
  std::error_code ec;
  auto absolute = std::filesystem::absolute(info.dli_fname, ec);
  // If the path cannot be made absolute, the name dladdr gave is returned as it is.
  return ec ? std::filesystem::path(info.dli_fname) : absolute;
}

namespace {

std::optional<std::filesystem::path> non_empty(std::optional<std::string> value) {
  if (!value || value->empty()) return std::nullopt;
  return std::filesystem::path(*value);
}

std::optional<std::filesystem::path> from_home(const char* relative) {
  auto home = non_empty(env_var_utf8("HOME"));
  if (!home) return std::nullopt;
  return *home / relative;
}

}  // namespace

std::optional<std::filesystem::path> local_app_data_dir() {
  // The Windows-style variable is tried first, then the XDG one, then HOME/.local/share; without a
  // usable HOME there is no folder.
  if (auto dir = non_empty(env_var_utf8("LOCALAPPDATA"))) return dir;
  if (auto dir = non_empty(env_var_utf8("XDG_DATA_HOME"))) return dir;
  return from_home(".local/share");
}

std::optional<std::filesystem::path> roaming_app_data_dir() {
  if (auto dir = non_empty(env_var_utf8("APPDATA"))) return dir;
  if (auto dir = non_empty(env_var_utf8("XDG_CONFIG_HOME"))) return dir;
  return from_home(".config");
}

std::filesystem::path temp_dir() {
  if (auto dir = non_empty(env_var_utf8("TMPDIR"))) return *dir;
  return "/tmp";
}

}  // namespace platform
