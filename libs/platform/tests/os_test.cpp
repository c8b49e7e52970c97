/*
 * Tests the platform layer's operating-system wrappers: thread naming, splitting a time point into
 * UTC and local calendar fields, the OS version and architecture, executable and module paths, the
 * per-user local data folder, and environment variable reads. Several tests set or unset process
 * environment variables and do not restore them, so they change state that any later test in the
 * same process will see.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <thread>

#include "platform/env.hpp"
#include "platform/os_info.hpp"
#include "platform/paths.hpp"
#include "platform/thread_name.hpp"
#include "platform/time.hpp"

namespace {

// The name is set and read inside a fresh thread so that the test thread's own name is left alone.
// On POSIX the expected value is the first 15 bytes of the 17-byte name.
TEST(ThreadName, LongNamesAreCutTo15Bytes) {
  std::string seen;
  std::thread([&] {
    EXPECT_TRUE(platform::set_current_thread_name("veva-rt-log-drain"));
    seen = platform::current_thread_name();
  }).join();
#ifdef _WIN32
  EXPECT_EQ(seen, "veva-rt-log-drain");  // thread descriptions have no such limit
#else
  EXPECT_EQ(seen, "veva-rt-log-dra");
#endif
}

TEST(UtcCivil, BreaksDownKnownInstants) {
  using namespace std::chrono;
  struct Case {
    std::int64_t ms;
    platform::CivilTime expected;
  };
  // -1 ms must floor to the last millisecond of the previous day, not truncate toward the epoch.
  // The 2000 case checks a leap day in a century year.
  const Case cases[] = {
      {0, {1970, 1, 1, 0, 0, 0, 0}},
      {1738315805042, {2025, 1, 31, 9, 30, 5, 42}},
      {951782400000, {2000, 2, 29, 0, 0, 0, 0}},
      {-1, {1969, 12, 31, 23, 59, 59, 999}},
  };
  for (const auto& c : cases) {
    // The millisecond count is streamed into the failure message to identify which case failed.
    EXPECT_EQ(platform::utc_civil(platform::SystemTime(milliseconds(c.ms))), c.expected) << c.ms;
  }
}

#ifndef _WIN32
// Sets TZ for the rest of the process without restoring it.
TEST(LocalCivil, FollowsTheZoneRules) {
  ::setenv("TZ", "UTC-2", 1);  // POSIX sign: two hours east of UTC
  ::tzset();
  const auto local = platform::local_civil(platform::SystemTime(std::chrono::milliseconds(1738315805042)));
  ASSERT_TRUE(local.has_value());
  // 09:30:05.042 UTC plus two hours gives 11:30:05.042 on the same date.
  EXPECT_EQ(*local, (platform::CivilTime{2025, 1, 31, 11, 30, 5, 42}));
}
#else
// Windows takes the zone from the system, not from TZ: the local time must
// differ from UTC by whole quarter hours, at most 14 hours either way, and
// keep the milliseconds.
TEST(LocalCivil, DiffersFromUtcByTheZoneOffset) {
  using namespace std::chrono;
  const platform::SystemTime t(milliseconds(1738315805042));
  const auto local = platform::local_civil(t);
  ASSERT_TRUE(local.has_value());
  // Turns the civil fields back into a duration since the epoch through sys_days, so that the
  // local and UTC breakdowns can be subtracted to get the zone offset.
  const auto as_ms = [](const platform::CivilTime& c) {
    const sys_days date = year_month_day(year(c.year), month(c.month), day(c.day));
    return (date.time_since_epoch() + hours(c.hour) + minutes(c.minute) + seconds(c.second) +
            milliseconds(c.millisecond));
  };
  const auto offset = duration_cast<milliseconds>(as_ms(*local) - as_ms(platform::utc_civil(t)));
  // A quarter hour is 900000 ms. An offset of +5:45 is 20700000 ms, which is 23 quarter hours, so
  // it passes.
  EXPECT_EQ(offset.count() % (15 * 60 * 1000), 0);
  // 14 hours is 50400000 ms.
  EXPECT_LE(std::abs(offset.count()), 14LL * 3600 * 1000);
  EXPECT_EQ(local->millisecond, 42u);
}
#endif

TEST(OsInfo, VersionIsDottedDecimals) {
  const auto version = platform::os_version();
  ASSERT_TRUE(version.has_value());
  EXPECT_TRUE(std::regex_match(*version, std::regex("(0|[1-9][0-9]*)(\\.(0|[1-9][0-9]*)){0,2}"))) << *version;
  EXPECT_EQ(platform::arch_name(), "x86_64");
}

TEST(Paths, ExecutableAndModulePaths) {
  const auto exe = platform::executable_path();
#ifdef _WIN32
  EXPECT_EQ(exe.filename(), "platform_tests.exe");
#else
  EXPECT_EQ(exe.filename(), "platform_tests");
#endif
  // The address of executable_path must resolve to the test executable itself. A null address
  // yields an empty path.
  EXPECT_EQ(platform::module_path(reinterpret_cast<const void*>(&platform::executable_path)), exe);
  EXPECT_TRUE(platform::module_path(nullptr).empty());
}

TEST(Paths, LocalAppDataPrefersTheWindowsVariable) {
  platform::set_env_var("LOCALAPPDATA", "/data/local");
  EXPECT_EQ(platform::local_app_data_dir(), std::filesystem::path("/data/local"));
  platform::unset_env_var("LOCALAPPDATA");
#ifdef _WIN32
  // Windows has no second source for the per-user local folder.
  EXPECT_FALSE(platform::local_app_data_dir().has_value());
#else
  // Cleared so that an inherited value cannot decide the result. Only HOME is then set, and the
  // fallback appends ".local/share" to it.
  platform::unset_env_var("XDG_DATA_HOME");
  platform::set_env_var("HOME", "/home/player");
  EXPECT_EQ(platform::local_app_data_dir(), std::filesystem::path("/home/player/.local/share"));
  platform::unset_env_var("HOME");
  EXPECT_FALSE(platform::local_app_data_dir().has_value());
#endif
}

// On POSIX a value may hold bytes that are not UTF-8. Such a value counts as set, yet it has no
// UTF-8 view.
TEST(Env, Utf8ViewRefusesInvalidValues) {
#ifndef _WIN32
  platform::set_env_var("QUILLON_ENV_BAD", "a\xFF");
  EXPECT_TRUE(platform::env_var_is_set("QUILLON_ENV_BAD"));
  EXPECT_FALSE(platform::env_var_utf8("QUILLON_ENV_BAD").has_value());
#endif
  platform::set_env_var("QUILLON_ENV_EMPTY", "");
  // An empty value is distinct from an unset one: it reads back as an empty string, not as
  // nullopt.
  EXPECT_EQ(platform::env_var_utf8("QUILLON_ENV_EMPTY"), std::optional<std::string>(""));
}

}  // namespace
