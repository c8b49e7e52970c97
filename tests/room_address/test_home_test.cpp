// Tests never write into the user's home. On POSIX ctest gives every test
// process a home of the tests' own in the build folder, with the XDG folders
// inside it (cmake/QuillonTargets.cmake); these check that it arrives and
// that the plug-in, activated in the test host, writes its log and meter
// files there. The Windows tests run in a Wine prefix made for the run.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/env.hpp"
#include "tarrow_instance.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

#ifndef _WIN32

// The folder itself or anything below it.
bool inside(const fs::path& path, const fs::path& folder) {
  const auto relative = fs::weakly_canonical(path).lexically_relative(fs::weakly_canonical(folder));
  return !relative.empty() && *relative.begin() != "..";
}

std::set<fs::path> files_in(const fs::path& folder) {
  std::set<fs::path> files;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) files.insert(it->path());
  return files;
}

TEST(TestHome, EveryTestProcessHasAHomeOfTheTestsOwn) {
  const fs::path home = QUILLON_TEST_HOME;
  for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
    const auto value = platform::env_var_utf8(name);
    ASSERT_TRUE(value) << name << " is not set: run the tests through ctest";
    EXPECT_TRUE(inside(*value, home)) << name << "=" << *value;
  }
}

// The plug-in's own files: its log under the per-user data folder, and a
// meter file, written every half second while it plays, under the home.
TEST(TestHome, AnActivatedPlugInWritesItsFilesThere) {
  if (platform::env_var_is_set("LOCALAPPDATA") || platform::env_var_is_set("VEVA_LOG_DIR")) {
    GTEST_SKIP() << "LOCALAPPDATA or VEVA_LOG_DIR is set, and chooses the folders instead";
  }
  const auto home = platform::env_var_utf8("HOME");
  const auto data = platform::env_var_utf8("XDG_DATA_HOME");
  ASSERT_TRUE(home && data) << "run the tests through ctest";
  const fs::path meters = fs::path(*home) / "Ostrel" / "meters";
  const fs::path logs = fs::path(*data) / "Pellamy" / "Logs" / "Quillon Tarrow";
  const auto meters_before = files_in(meters);

  bool new_meter_file = false;
  {
    tarrow_host::TarrowInstance tarrow;
    ASSERT_TRUE(tarrow.ok());
    const std::vector<std::vector<float>> input{tarrow_host::test_signal(512), tarrow_host::test_signal(512)};
    ASSERT_TRUE(tarrow.activate(48000.0, 512));
    const auto start = Clock::now();
    while (!new_meter_file && Clock::now() - start < 10s) {
      tarrow.process(input, 2);
      for (const auto& file : files_in(meters)) new_meter_file |= meters_before.count(file) == 0;
    }
    tarrow.deactivate();
  }
  EXPECT_TRUE(new_meter_file) << "no meter file appeared in " << meters;
  // Other test processes archive the current log as they start theirs, so
  // any log file shows where this one went.
  bool log_file = false;
  for (const auto& file : files_in(logs)) log_file |= file.extension() == ".log";
  EXPECT_TRUE(log_file) << "no log file in " << logs;
}

#else

TEST(TestHome, EveryTestProcessHasAHomeOfTheTestsOwn) {
  GTEST_SKIP() << "the Windows tests run in a Wine prefix made for the run, whose profile is the tests' own";
}

#endif

}  // namespace
