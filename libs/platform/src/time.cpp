/*
 * Converts a system time point to UTC calendar fields, to the millisecond, using the chrono
 * calendar types.
 */
#include "platform/time.hpp"

namespace platform {

CivilTime utc_civil(SystemTime t) noexcept {
  using namespace std::chrono;
  const auto ms_total = duration_cast<milliseconds>(t.time_since_epoch());
  // floor, not truncation: -1 ms lands on the previous day, and in_day is 86399999, which gives
  // 1969-12-31 23:59:59.999.
  const auto days_total = floor<days>(ms_total);
  const year_month_day ymd{sys_days{days_total}};
  const auto in_day = ms_total - days_total;
  const auto ms = in_day.count();
  CivilTime c;
  c.year = static_cast<int>(ymd.year());
  c.month = static_cast<unsigned>(ymd.month());
  c.day = static_cast<unsigned>(ymd.day());
  c.hour = static_cast<std::uint32_t>(ms / 3'600'000);
  c.minute = static_cast<std::uint32_t>(ms / 60'000 % 60);
  c.second = static_cast<std::uint32_t>(ms / 1000 % 60);
  c.millisecond = static_cast<std::uint32_t>(ms % 1000);
  return c;
}

}  // namespace platform
