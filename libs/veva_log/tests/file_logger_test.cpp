/*
 * Tests the file logger from naming to process set-up. file_stem makes a file stem from an
 * application name, log_time_stamp makes the archive suffix, and log_folder picks the folder from
 * environment variables. archive_current_log renames the previous "Latest" log with that suffix,
 * and open_log_file archives, keeps the newest thirty archives, opens the new log and announces
 * its path on standard error. The init_logging tests each run in a child process, because set-up
 * happens once per process; they cover the level filter, the fallback to standard error and a
 * failing standard error.
 */
#include "veva_log/file_logger.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#endif

#include <chrono>
#include <cstdlib>

#include "temp_dir.hpp"
#include "veva_log/log.hpp"

namespace veva_log {
namespace {

using testing::read_file;
using testing::run_in_child;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

// Reserved file-name characters, ASCII control bytes and the C1 control U+0085 each become '_',
// while other UTF-8 passes through unchanged. Surrounding spaces are trimmed, and a name with
// nothing left becomes "Application".
TEST(FileStem, ReplacesReservedAndControlCharacters) {
  struct Case {
    std::string name;
    std::string stem;
  };
  const Case cases[] = {
      {"Quillon Tarrow", "Quillon Tarrow"},
      {"A/B: X?", "A_B_ X_"},
      {"   ", "Application"},
      {"", "Application"},
      {"  padded\t", "padded_"},  // the tab becomes '_' before trimming
      {"a\"b*c<d>e\\f|g", "a_b_c_d_e_f_g"},
      {std::string("x\x01y\x7fz"), "x_y_z"},
      {"c1\xC2\x85" "end", "c1_end"},            // U+0085 is a control character
      {"caf\xC3\xA9", "caf\xC3\xA9"},            // other non-ASCII stays
      {"\x1f lead", "_ lead"},
  };
  for (const auto& c : cases) EXPECT_EQ(file_stem(c.name), c.stem) << c.name;
  // The current log's name is the stem followed by " Latest.log".
  EXPECT_EQ(current_log_name(file_stem("A/B: X?")), "A_B_ X_ Latest.log");
}

TEST(LogTimeStamp, ZeroPadded) {
  // The fields are year, month, day, hour, minute, second and millisecond, padded to widths 4, 2,
  // 2, 2, 2, 2 and 3, so year 999 prints as 0999 below.
  EXPECT_EQ(log_time_stamp({2025, 1, 31, 9, 30, 5, 42}), "20250131_093005_042");
  EXPECT_EQ(log_time_stamp({999, 12, 1, 23, 59, 59, 999}), "09991201_235959_999");
}

TEST(LogFolder, EnvironmentThenLocalFolder) {
  platform::set_env_var("VEVA_LOG_DIR", "/logs/here");
  EXPECT_EQ(log_folder("Quillon Tarrow"), fs::path("/logs/here"));
  // An empty VEVA_LOG_DIR is still taken as given, and the result is an empty path rather than no
  // value.
  platform::set_env_var("VEVA_LOG_DIR", "");
  EXPECT_EQ(log_folder("Quillon Tarrow"), fs::path(""));
#ifdef _WIN32
  platform::unset_env_var("VEVA_LOG_DIR");  // Windows values are UTF-16: nothing invalid to set from here
#else
  // The value is not valid UTF-8, so log_folder skips it and falls through to LOCALAPPDATA.
  platform::set_env_var("VEVA_LOG_DIR", "bad\xFF");  // not valid UTF-8: ignored
#endif
  platform::set_env_var("LOCALAPPDATA", "/users/p/AppData/Local");
  // The name is not passed through file_stem here: "A/B" becomes two folder levels under
  // <LOCALAPPDATA>/Pellamy/Logs.
  EXPECT_EQ(log_folder("A/B"), fs::path("/users/p/AppData/Local/Pellamy/Logs/A/B"));
  platform::unset_env_var("VEVA_LOG_DIR");
  platform::unset_env_var("LOCALAPPDATA");
  platform::unset_env_var("XDG_DATA_HOME");
  platform::unset_env_var("HOME");
  // With VEVA_LOG_DIR, LOCALAPPDATA, XDG_DATA_HOME and HOME all unset, no folder is found.
  EXPECT_FALSE(log_folder("Quillon Tarrow").has_value());
}

// A user name outside ASCII, and an application name too: the folder keeps
// both exactly (on Windows through UTF-16, not the ANSI code page).
TEST(LogFolder, NonAsciiUserAndApplicationNames) {
  platform::unset_env_var("VEVA_LOG_DIR");
  platform::set_env_var("LOCALAPPDATA", "/users/J\xC3\xB6rg \xE6\x9D\xB1/AppData/Local");
  const auto folder = log_folder("Tarrow \xC3\xA9" "dition");
  ASSERT_TRUE(folder.has_value());
  EXPECT_EQ(platform::path_to_utf8(folder->filename()), "Tarrow \xC3\xA9" "dition");
  // Three parent steps climb from the application folder past Logs and Pellamy to the LOCALAPPDATA
  // value.
  EXPECT_EQ(platform::path_to_utf8(folder->parent_path().parent_path().parent_path()),
            "/users/J\xC3\xB6rg \xE6\x9D\xB1/AppData/Local");
  platform::unset_env_var("LOCALAPPDATA");

  TempDir dir;
  const fs::path user_folder = dir.path() / platform::path_from_utf8("J\xC3\xB6rg");
  ::testing::internal::CaptureStderr();
  // A default-constructed time is enough here, because only the current log is checked, not an
  // archive name.
  auto file = open_log_file(user_folder, "Tarrow \xC3\xA9" "dition", {});
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(file.has_value());
  EXPECT_TRUE(fs::exists(user_folder / platform::path_from_utf8("Tarrow \xC3\xA9" "dition Latest.log")));
  // The announcement of the output path must carry the non-ASCII folder name as UTF-8 bytes.
  EXPECT_NE(err.find("J\xC3\xB6rg"), std::string::npos) << err;  // announced as UTF-8
}

TEST(ArchiveCurrentLog, ClashingNamesGetNumberedSuffixes) {
  TempDir dir;
  const fs::path current = dir.path() / "App Latest.log";
  // Each run archives under the same stamp: the first takes the plain name, and the later two
  // clash and get -1 and -2.
  for (int run = 0; run < 3; ++run) {
    write_file(current, "run " + std::to_string(run));
    // nullopt means success; a failure comes back as message text.
    EXPECT_EQ(archive_current_log(dir.path(), "App", "20250131_093005_042"), std::nullopt);
    EXPECT_FALSE(fs::exists(current));
  }
  EXPECT_EQ(read_file(dir.path() / "App 20250131_093005_042.log"), "run 0");
  EXPECT_EQ(read_file(dir.path() / "App 20250131_093005_042-1.log"), "run 1");
  EXPECT_EQ(read_file(dir.path() / "App 20250131_093005_042-2.log"), "run 2");
}

TEST(ArchiveCurrentLog, GivesUpAfterAThousandNames) {
  TempDir dir;
  write_file(dir.path() / "App Latest.log", "x");
  write_file(dir.path() / "App S.log", "");
  // "S" plus "S-1" through "S-999" take all 1000 candidate names, so archiving must give up with
  // the message below.
  for (int n = 1; n < 1000; ++n) write_file(dir.path() / ("App S-" + std::to_string(n) + ".log"), "");
  EXPECT_EQ(archive_current_log(dir.path(), "App", "S"),
            "failed to find a unique archived log file name for '" + platform::path_to_utf8(dir.path() / "App Latest.log") +
                "' after 1000 attempts");
}

TEST(OpenLogFile, ArchivesThenKeepsThirtyNewestArchives) {
  TempDir dir;
  // Archive times start 100 hours back, so that each one is older than the archive made now.
  const auto base = fs::file_time_type::clock::now() - std::chrono::hours(100);
  for (int i = 0; i < 32; ++i) {
    // Names sort opposite to age so that name order cannot pass for time order.
    const fs::path p = dir.path() / ("App 2025_" + std::to_string(100 - i) + ".log");
    write_file(p, std::to_string(i));
    fs::last_write_time(p, base + std::chrono::minutes(i));
  }
  write_file(dir.path() / "App Latest.log", "previous run");
  write_file(dir.path() / "Other 2025_1.log", "another application");
  write_file(dir.path() / "Appendix.log", "not ours");

  ::testing::internal::CaptureStderr();
  // The previous run's archive plus the 32 old ones make 33. Keeping 30 removes the three oldest
  // by write time, which are 2025_100, 2025_99 and 2025_98.
  auto file = open_log_file(dir.path(), "App", {2026, 12, 12, 18, 0, 0, 7});
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(file.has_value());
  // On success the announcement is the only thing written to standard error.
  EXPECT_EQ(err, "[veva_log] output=" + platform::path_to_utf8(dir.path() / "App Latest.log") + "\n");

  EXPECT_EQ(read_file(dir.path() / "App 20261212_180000_007.log"), "previous run");
  // "Other ..." and "Appendix.log" do not start with "App ", so they are neither counted nor
  // pruned.
  EXPECT_EQ(list_archives(dir.path(), "App").size(), 30u);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(fs::exists(dir.path() / ("App 2025_" + std::to_string(100 - i) + ".log")));
  EXPECT_TRUE(fs::exists(dir.path() / "App 2025_97.log"));
  EXPECT_TRUE(fs::exists(dir.path() / "Other 2025_1.log"));
  EXPECT_TRUE(fs::exists(dir.path() / "Appendix.log"));
  EXPECT_TRUE(fs::exists(dir.path() / "App Latest.log"));
}

TEST(OpenLogFile, CreatesMissingFolders) {
  TempDir dir;
  // Three folder levels are missing at once, and open_log_file must create all of them.
  const fs::path folder = dir.path() / "Pellamy" / "Logs" / "Quillon Tarrow";
  ::testing::internal::CaptureStderr();
  auto file = open_log_file(folder, "Quillon Tarrow", {});
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(file.has_value());
  EXPECT_TRUE(fs::exists(folder / "Quillon Tarrow Latest.log"));
}

TEST(OpenLogFile, FolderThatIsAFileFallsThrough) {
  TempDir dir;
  const fs::path not_a_folder = dir.path() / "plain-file";
  write_file(not_a_folder, "");
  ::testing::internal::CaptureStderr();
  // A regular file stands where the folder should be, so the log file cannot be created inside it.
  auto file = open_log_file(not_a_folder, "App", {});
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(file.has_value());
  const std::string current = platform::path_to_utf8(not_a_folder / "App Latest.log");
#ifdef _WIN32
  // The OS's own text for the failure follows the path.
  EXPECT_TRUE(err.starts_with("[veva_log] output=" + current + "\nFailed to open log file '" + current + "': ")) << err;
#else
  // The announcement still comes first, and the failure line ends with the system's error text.
  EXPECT_EQ(err, "[veva_log] output=" + current + "\nFailed to open log file '" + current + "': Not a directory\n");
#endif
}

// The whole set-up, in a child process each because it runs once per process.

TEST(InitLogging, WritesInfoButNotDebugByDefault) {
  TempDir dir;
  // The child returns an empty text on success, so any other text becomes the failure message
  // shown here.
  EXPECT_EQ(run_in_child([&]() -> std::string {
              platform::set_env_var("VEVA_LOG_DIR", platform::path_to_utf8(dir.path()));
              platform::unset_env_var("RUST_LOG");
              platform::unset_env_var("VEVA_RT_LOG");
              testing::redirect_stderr(dir.path() / "stderr.txt");
              init_logging("Quillon Tarrow");
              // Set-up happens only once per process, so the second name must not create a log
              // file.
              init_logging("Second Name");  // no effect
              info("tarrow_plugin", "hello");
              debug("tarrow_plugin", "hidden");
              const auto text = read_file(dir.path() / "Quillon Tarrow Latest.log");
              // Level names are padded to five characters, which is why "INFO" is followed by two
              // spaces.
              if (text.find("INFO  tarrow_plugin] hello\n") == std::string::npos) return "no info line: " + text;
              if (text.find("hidden") != std::string::npos) return "debug written";
              if (fs::exists(dir.path() / "Second Name Latest.log")) return "set up twice";
              const auto err = read_file(dir.path() / "stderr.txt");
              if (!err.starts_with("[veva_log] output=" + platform::path_to_utf8(dir.path() / "Quillon Tarrow Latest.log") + "\n"))
                return "announcement: " + err;
              // Log lines also go to standard error, after the announcement.
              if (err.find("] hello\n") == std::string::npos) return "line not on stderr";
              return {};
            }),
            "");
}

TEST(InitLogging, RustLogDebugWritesDebug) {
  TempDir dir;
  EXPECT_EQ(run_in_child([&]() -> std::string {
              platform::set_env_var("VEVA_LOG_DIR", platform::path_to_utf8(dir.path()));
              // RUST_LOG read as "debug" lowers the default Info threshold so that debug lines are
              // written.
              platform::set_env_var("RUST_LOG", "debug");
              testing::redirect_stderr(dir.path() / "stderr.txt");
              init_logging("Quillon Tarrow");
              debug("tarrow_plugin", "shown");
              const auto text = read_file(dir.path() / "Quillon Tarrow Latest.log");
              return text.find("DEBUG tarrow_plugin] shown\n") == std::string::npos ? "missing: " + text : "";
            }),
            "");
}

TEST(InitLogging, FolderThatIsAFileFallsBackToStderr) {
  TempDir dir;
  EXPECT_EQ(run_in_child([&]() -> std::string {
              write_file(dir.path() / "file", "");
              platform::set_env_var("VEVA_LOG_DIR", platform::path_to_utf8(dir.path() / "file"));
              testing::redirect_stderr(dir.path() / "stderr.txt");
              init_logging("App");
              warn("x", "to stderr");
              const auto err = read_file(dir.path() / "stderr.txt");
              // When the folder cannot be used, set-up announces "output=stderr" and writes the
              // lines there.
              if (err.find("[veva_log] output=stderr\n") == std::string::npos) return "no fallback: " + err;
              if (err.find("WARN  x] to stderr\n") == std::string::npos) return "no line: " + err;
              return {};
            }),
            "");
}

#ifndef _WIN32  // /dev/full has no Windows counterpart
TEST(InitLogging, FailedStderrWriteKeepsTheFileLine) {
  TempDir dir;
  EXPECT_EQ(run_in_child([&]() -> std::string {
              platform::set_env_var("VEVA_LOG_DIR", platform::path_to_utf8(dir.path()));
              const int full = ::open("/dev/full", O_WRONLY);
              // An empty return counts as a pass, so a system without /dev/full simply skips the
              // check.
              if (full < 0) return {};  // nothing to test without /dev/full
              ::dup2(full, STDERR_FILENO);  // every write fails with ENOSPC
              init_logging("App");
              warn("x", "still in the file");
              const auto text = read_file(dir.path() / "App Latest.log");
              // The stderr copy of the line fails, yet the file copy must still be written.
              return text.find("WARN  x] still in the file\n") == std::string::npos ? "lost: " + text : "";
            }),
            "");
}
#endif

}  // namespace
}  // namespace veva_log
