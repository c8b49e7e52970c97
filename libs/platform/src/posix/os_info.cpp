/*
 * Reports facts about the running system: a version parsed from the kernel release that uname
 * gives, fixed OS and architecture names, and the process id.
 */
#include <sys/utsname.h>
#include <unistd.h>

#include <charconv>

#include "platform/os_info.hpp"

namespace platform {

std::optional<std::string> os_version() {
  struct utsname names {};
  if (::uname(&names) != 0) return std::nullopt;
  // The release looks like "6.1.0-18-amd64": keep up to three leading
  // numbers, written back without leading zeros.
  std::string_view release(names.release);
  std::string out;
  const char* p = release.data();
  const char* end = release.data() + release.size();
  // For example, "6.1.0-18-amd64" reads 6, 1 and 0 and stops at the hyphen, giving "6.1.0"; "5.15"
  // ends with the text and gives "5.15".
  for (int part = 0; part < 3 && p < end; ++part) {
    unsigned long value = 0;
    const auto [next, ec] = std::from_chars(p, end, value);
    if (ec != std::errc{}) break;
    if (part > 0) out += '.';
    out += std::to_string(value);
    p = next;
    if (p == end || *p != '.') break;
    ++p;
  }
  // A release that does not start with a digit gives no version.
  if (out.empty()) return std::nullopt;
  return out;
}

std::string_view os_name() noexcept { return "linux"; }

// The architecture is fixed at compile time; any other target reports "unknown".
std::string_view arch_name() noexcept {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#else
  return "unknown";
#endif
}

std::uint64_t process_id() noexcept { return static_cast<std::uint64_t>(::getpid()); }

}  // namespace platform
