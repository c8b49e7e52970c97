#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace platform {

// A broken-down calendar time.
struct CivilTime {
  std::int32_t year = 1970;
  std::uint32_t month = 1;  // 1..12
  std::uint32_t day = 1;    // 1..31
  std::uint32_t hour = 0;
  std::uint32_t minute = 0;
  std::uint32_t second = 0;
  std::uint32_t millisecond = 0;
  friend bool operator==(const CivilTime&, const CivilTime&) = default;
};

using SystemTime = std::chrono::system_clock::time_point;

inline SystemTime now() { return std::chrono::system_clock::now(); }

// UTC: pure arithmetic, no OS call, valid for any time point.
CivilTime utc_civil(SystemTime t) noexcept;

// Local time from the OS's zone rules; nothing when the offset cannot be
// determined.
std::optional<CivilTime> local_civil(SystemTime t) noexcept;

}  // namespace platform
