/*
 * Converts a system time point to local calendar fields through localtime_r, with the milliseconds
 * kept apart.
 */
#include <time.h>

#include "platform/time.hpp"

namespace platform {

std::optional<CivilTime> local_civil(SystemTime t) noexcept {
  using namespace std::chrono;
  const auto ms_total = duration_cast<milliseconds>(t.time_since_epoch()).count();
  auto seconds = static_cast<time_t>(ms_total / 1000);
  auto ms = ms_total % 1000;
  // Division truncates toward zero, so -1500 ms gives -1 s and -500 ms; borrowing a second turns
  // that into -2 s and 500 ms.
  if (ms < 0) {
    ms += 1000;
    --seconds;
  }
  struct tm parts {};
  if (::localtime_r(&seconds, &parts) == nullptr) return std::nullopt;
  CivilTime c;
  c.year = parts.tm_year + 1900;
  c.month = static_cast<std::uint32_t>(parts.tm_mon + 1);
  c.day = static_cast<std::uint32_t>(parts.tm_mday);
  c.hour = static_cast<std::uint32_t>(parts.tm_hour);
  c.minute = static_cast<std::uint32_t>(parts.tm_min);
  // A leap second (tm_sec 60) is clamped to 59.
  c.second = static_cast<std::uint32_t>(parts.tm_sec > 59 ? 59 : parts.tm_sec);
  c.millisecond = static_cast<std::uint32_t>(ms);
  return c;
}

}  // namespace platform
