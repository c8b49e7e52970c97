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

TEST(ThreadName, LongNamesAreCutTo15Bytes) {
  std::string seen;
  std::thread([&] {
    EXPECT_TRUE(platform::set_current_thread_name("veva-rt-log-drain"));
    seen = platform::current_thread_name();
  }).join();
  EXPECT_EQ(seen, "veva-rt-log-dra");
}

TEST(UtcCivil, BreaksDownKnownInstants) {
  using namespace std::chrono;
  struct Case {
    std::int64_t ms;
    platform::CivilTime expected;
  };
  const Case cases[] = {
      {0, {1970, 1, 1, 0, 0, 0, 0}},
      {1738315805042, {2025, 1, 31, 9, 30, 5, 42}},
      {951782400000, {2000, 2, 29, 0, 0, 0, 0}},
      {-1, {1969, 12, 31, 23, 59, 59, 999}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::utc_civil(platform::SystemTime(milliseconds(c.ms))), c.expected) << c.ms;
  }
}

TEST(LocalCivil, FollowsTheZoneRules) {
  ::setenv("TZ", "UTC-2", 1);  // POSIX sign: two hours east of UTC
  ::tzset();
  const auto local = platform::local_civil(platform::SystemTime(std::chrono::milliseconds(1738315805042)));
  ASSERT_TRUE(local.has_value());
  EXPECT_EQ(*local, (platform::CivilTime{2025, 1, 31, 11, 30, 5, 42}));
}

TEST(OsInfo, VersionIsDottedDecimals) {
  const auto version = platform::os_version();
  ASSERT_TRUE(version.has_value());
  EXPECT_TRUE(std::regex_match(*version, std::regex("(0|[1-9][0-9]*)(\\.(0|[1-9][0-9]*)){0,2}"))) << *version;
  EXPECT_EQ(platform::arch_name(), "x86_64");
}

TEST(Paths, ExecutableAndModulePaths) {
  const auto exe = platform::executable_path();
  EXPECT_EQ(exe.filename(), "platform_tests");
  EXPECT_EQ(platform::module_path(reinterpret_cast<const void*>(&platform::executable_path)), exe);
  EXPECT_TRUE(platform::module_path(nullptr).empty());
}

TEST(Paths, LocalAppDataPrefersTheWindowsVariable) {
  ::setenv("LOCALAPPDATA", "/data/local", 1);
  EXPECT_EQ(platform::local_app_data_dir(), std::filesystem::path("/data/local"));
  ::unsetenv("LOCALAPPDATA");
  ::unsetenv("XDG_DATA_HOME");
  ::setenv("HOME", "/home/player", 1);
  EXPECT_EQ(platform::local_app_data_dir(), std::filesystem::path("/home/player/.local/share"));
  ::unsetenv("HOME");
  EXPECT_FALSE(platform::local_app_data_dir().has_value());
}

TEST(Env, Utf8ViewRefusesInvalidValues) {
  ::setenv("QUILLON_ENV_BAD", "a\xFF", 1);
  EXPECT_TRUE(platform::env_var_is_set("QUILLON_ENV_BAD"));
  EXPECT_FALSE(platform::env_var_utf8("QUILLON_ENV_BAD").has_value());
  ::setenv("QUILLON_ENV_EMPTY", "", 1);
  EXPECT_EQ(platform::env_var_utf8("QUILLON_ENV_EMPTY"), std::optional<std::string>(""));
}

}  // namespace
