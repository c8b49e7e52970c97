/*
 * Converts a clock instant to the current time zone's calendar fields on Windows, going through
 * FILETIME ticks.
 */
#include <windows.h>

#include "platform/time.hpp"

namespace platform {

std::optional<CivilTime> local_civil(SystemTime t) noexcept {
  using namespace std::chrono;
  // FILETIME counts 100 ns ticks since 1601-01-01 UTC.
  constexpr long long kEpochDifferenceMs = 11'644'473'600'000LL;
  // Counts from 1601 instead; an instant before 1601 goes negative and is refused below.
  const long long ms = duration_cast<milliseconds>(t.time_since_epoch()).count() + kEpochDifferenceMs;
  if (ms < 0) return std::nullopt;
  // Each millisecond is 10,000 ticks of 100 ns.
  const unsigned long long ticks = static_cast<unsigned long long>(ms) * 10'000ULL;
  FILETIME file_time{static_cast<DWORD>(ticks & 0xFFFFFFFFULL), static_cast<DWORD>(ticks >> 32)};
  SYSTEMTIME utc{};
  SYSTEMTIME local{};
  if (!FileTimeToSystemTime(&file_time, &utc)) return std::nullopt;
  if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) return std::nullopt;
  CivilTime c;
  c.year = local.wYear;
  c.month = local.wMonth;
  c.day = local.wDay;
  c.hour = local.wHour;
  c.minute = local.wMinute;
  // A seconds value above 59 is held at 59.
  c.second = local.wSecond > 59 ? 59 : local.wSecond;
  c.millisecond = local.wMilliseconds;
  return c;
}

}  // namespace platform
