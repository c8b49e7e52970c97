#include <windows.h>

#include <string>

#include "platform/os_info.hpp"

namespace platform {

namespace {

// RtlGetVersion tells the truth where GetVersionEx is shimmed to the version
// the program's manifest names. Its record is declared here because only the
// first fields are read.
struct OsVersionRecord {
  ULONG size;
  ULONG major;
  ULONG minor;
  ULONG build;
  ULONG platform_id;
  WCHAR service_pack[128];
};
using RtlGetVersionFn = LONG(WINAPI*)(OsVersionRecord*);

}  // namespace

std::optional<std::string> os_version() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return std::nullopt;
  const auto get = reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
  if (get == nullptr) return std::nullopt;
  OsVersionRecord record{};
  record.size = sizeof record;
  if (get(&record) != 0) return std::nullopt;
  return std::to_string(record.major) + "." + std::to_string(record.minor) + "." + std::to_string(record.build);
}

std::string_view os_name() noexcept { return "windows"; }

std::string_view arch_name() noexcept {
#if defined(__x86_64__) || defined(_M_X64)
  return "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "aarch64";
#else
  return "unknown";
#endif
}

std::uint64_t process_id() noexcept { return static_cast<std::uint64_t>(GetCurrentProcessId()); }

}  // namespace platform
