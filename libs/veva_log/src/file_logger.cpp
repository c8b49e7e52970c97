/*
 * Sets up the process logger once. It picks a log folder (VEVA_LOG_DIR, else a per-application
 * folder under local app data), renames any existing "<stem> Latest.log" to a time-stamped
 * archive, prunes old archives, and opens a fresh latest file; every line is then appended to that
 * file and also written to standard error. If no folder is found or the file cannot be opened, it
 * installs a standard-error-only logger instead. init_logging and init_stderr_logger share one
 * once-flag, so whichever runs first decides the output and later calls do nothing. Both paths
 * create the real-time ring after installing the logger.
 */
#include "veva_log/file_logger.hpp"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "platform/env.hpp"
#include "platform/paths.hpp"
#include "platform/utf16.hpp"
#include "veva_log/filter.hpp"
#include "veva_log/rt.hpp"
#include "veva_log/sink.hpp"

namespace veva_log {

namespace fs = std::filesystem;

namespace {

// Pruning leaves at most this many archives, removing the oldest by last-write time first.
constexpr std::size_t kKeptArchives = 30;
// Bounds the name search in archive_current_log: the bare stamp, then suffixes "-1" through
// "-999".
constexpr int kArchiveAttempts = 1000;

void to_stderr(std::string_view text) { (void)platform::write_stderr(text); }

// The log output with a file: every line goes to standard error and to the
// file. A failed standard-error write (closed or full pipe) must not cost the
// file its line, so the file is written whatever standard error did.
class LogFileWriter final : public LogSink {
 public:
  explicit LogFileWriter(platform::AppendFile file) : file_(std::move(file)) {}
  void write_line(std::string_view line) noexcept override {
    (void)platform::write_stderr(line);
    // Only the file write is serialised; the standard-error write happens before the lock is
    // taken.
    std::lock_guard lock(mutex_);
    (void)file_.write_all(line);
  }

 private:
  std::mutex mutex_;
  platform::AppendFile file_;
};

class StderrWriter final : public LogSink {
 public:
  void write_line(std::string_view line) noexcept override { (void)platform::write_stderr(line); }
};

// Without RUST_LOG, everything at Info and above passes; a set but unusable value ends up as
// errors only through Filter::parse.
Filter filter_from_environment() {
  // RUST_LOG is the system's own name for its log filter variable, kept as it is.
  if (auto spec = platform::env_var_utf8("RUST_LOG")) return Filter::parse(*spec);
  return Filter::everything_at(Level::Info);
}

void start_ring() {
  // Create the process ring now, before any plug-in can push from its audio
  // thread: a push must never be the one that allocates it.
  rt::create_rt_log_ring();
  // The periodic drain thread is started only when VEVA_RT_LOG is set; the ring itself is always
  // created.
  if (platform::env_var_is_set("VEVA_RT_LOG")) rt::start_rt_log_drain(std::chrono::milliseconds(100));
}

// Uses symlink_status so that a dangling link still counts as existing and is not chosen as a free
// name; any error reading the status counts as absent.
bool exists_no_throw(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::symlink_status(path, ec);
  return !ec && status.type() != fs::file_type::not_found;
}

std::string path_text(const fs::path& path) { return platform::path_to_utf8(path); }

// Used by both init paths inside call_once; it announces the standard-error output before
// installing the logger.
void init_stderr_logger_unlocked() {
  to_stderr("[veva_log] output=stderr\n");
  install_logger(filter_from_environment(), std::make_unique<StderrWriter>());
  start_ring();
}

}  // namespace

std::string file_stem(std::string_view application_name) {
  std::string stem;
  stem.reserve(application_name.size());
  // Byte-wise for ASCII; code points 127..159 arrive in UTF-8 as C2 80..C2 9F.
  for (std::size_t i = 0; i < application_name.size(); ++i) {
    const auto c = static_cast<unsigned char>(application_name[i]);
    // The bound check keeps a trailing lone C2 byte as it is.
    if (c == 0xC2 && i + 1 < application_name.size()) {
      const auto next = static_cast<unsigned char>(application_name[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        stem += '_';
        ++i;
        continue;
      }
    }
    const bool control = c < 32 || c == 127;
    const bool reserved = std::string_view("\"*/:<>?\\|").find(static_cast<char>(c)) != std::string_view::npos;
    stem += (control || reserved) ? '_' : static_cast<char>(c);
  }
  // Tab through carriage return were already turned into underscores above, so in practice only
  // spaces are trimmed here.
  const auto is_space = [](char ch) { return ch == ' ' || (ch >= '\t' && ch <= '\r'); };
  const auto first = std::find_if_not(stem.begin(), stem.end(), is_space);
  const auto last = std::find_if_not(stem.rbegin(), stem.rend(), is_space).base();
  std::string trimmed = first < last ? std::string(first, last) : std::string();
  return trimmed.empty() ? "Application" : trimmed;
}

// The default folder uses the raw application name, not the sanitised stem, and VEVA_LOG_DIR is
// used exactly as given.
std::optional<fs::path> log_folder(std::string_view application_name) {
  if (auto dir = platform::env_var_utf8("VEVA_LOG_DIR")) return platform::path_from_utf8(*dir);
  if (auto local = platform::local_app_data_dir()) {
    return *local / "Pellamy" / "Logs" / platform::path_from_utf8(application_name);
  }
  return std::nullopt;
}

// Zero-padded YYYYMMDD_HHMMSS_mmm, so that archive names sort by time as plain text.
std::string log_time_stamp(const platform::CivilTime& t) {
  return fmt::format("{:04}{:02}{:02}_{:02}{:02}{:02}_{:03}", t.year, t.month, t.day, t.hour, t.minute, t.second,
                     t.millisecond);
}

std::string current_log_name(std::string_view stem) { return fmt::format("{} Latest.log", stem); }

// Returns an error text on failure and nullopt on success. The first free name among "<stem>
// <stamp>.log", "<stem> <stamp>-1.log", and so on, is the rename target. The existence check and
// the rename are separate steps.
std::optional<std::string> archive_current_log(const fs::path& folder, std::string_view stem,
                                               std::string_view stamp) {
  const fs::path current = folder / platform::path_from_utf8(current_log_name(stem));
  fs::path target;
  for (int n = 0; n < kArchiveAttempts; ++n) {
    const std::string name =
        n == 0 ? fmt::format("{} {}.log", stem, stamp) : fmt::format("{} {}-{}.log", stem, stamp, n);
    if (!exists_no_throw(folder / platform::path_from_utf8(name))) {
      target = folder / platform::path_from_utf8(name);
      break;
    }
  }
  if (target.empty()) {
    return fmt::format("failed to find a unique archived log file name for '{}' after {} attempts",
                       path_text(current), kArchiveAttempts);
  }
  std::error_code ec;
  fs::rename(current, target, ec);
  if (ec) return ec.message();
  return std::nullopt;
}

// Any "<stem> ….log" other than the latest file counts as an archive. An error while iterating
// ends the listing with the entries found so far.
std::vector<fs::path> list_archives(const fs::path& folder, std::string_view stem) {
  std::vector<fs::path> out;
  const std::string prefix = std::string(stem) + " ";
  const std::string current = current_log_name(stem);
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = platform::path_to_utf8(it->path().filename());
    if (name.starts_with(prefix) && name.ends_with(".log") && name != current) out.push_back(it->path());
  }
  return out;
}

// Sorts oldest first. Files whose write time cannot be read sort before all others, so they are
// removed first, and ties keep directory order. Removal errors are ignored. Example: 33 archives
// with keep 30 removes the 3 oldest.
void prune_archives(const fs::path& folder, std::string_view stem, std::size_t keep) {
  const auto archives = list_archives(folder, stem);
  if (archives.size() <= keep) return;
  struct Entry {
    fs::path path;
    std::optional<fs::file_time_type> modified;
  };
  std::vector<Entry> entries;
  for (const auto& path : archives) {
    std::error_code ec;
    const auto time = fs::last_write_time(path, ec);
    entries.push_back({path, ec ? std::nullopt : std::optional(time)});
  }
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (!a.modified || !b.modified) return !a.modified && b.modified;
    return *a.modified < *b.modified;
  });
  const std::size_t remove = entries.size() - keep;
  for (std::size_t i = 0; i < remove; ++i) {
    std::error_code ec;
    fs::remove(entries[i].path, ec);
  }
}

// The order is: create the folder, archive the old latest file, prune, then open. Pruning after
// archiving counts the just-archived file. A failed archive is only reported, and opening still
// goes ahead.
std::optional<platform::AppendFile> open_log_file(const fs::path& folder, std::string_view stem,
                                                  const platform::CivilTime& local_now) {
  std::error_code ec;
  if (!folder.empty() && !exists_no_throw(folder)) {
    fs::create_directories(folder, ec);
    if (ec) {
      to_stderr(fmt::format("Failed to create log directory '{}': {}\n", path_text(folder), ec.message()));
      return std::nullopt;
    }
  }
  const fs::path current = folder / platform::path_from_utf8(current_log_name(stem));
  if (exists_no_throw(current)) {
    if (auto error = archive_current_log(folder, stem, log_time_stamp(local_now))) {
      to_stderr(fmt::format("Failed to archive latest log file '{}': {}\n", path_text(current), *error));
    }
  }
  prune_archives(folder, stem, kKeptArchives);
  to_stderr(fmt::format("[veva_log] output={}\n", path_text(current)));

  // An error here is cleared and ignored; a real problem shows up as the open failure below.
  if (current.has_parent_path()) fs::create_directories(current.parent_path(), ec);
  ec.clear();
  auto file = platform::AppendFile::open(current, ec);
  if (ec) {
    to_stderr(fmt::format("Failed to open log file '{}': {}\n", path_text(current), ec.message()));
    return std::nullopt;
  }
  return file;
}

namespace {
std::once_flag g_init_once;
}

// Local time falls back to UTC when it cannot be converted. A failure to find the folder or open
// the file falls back to standard error inside the same once-call.
void init_logging(std::string_view application_name) {
  std::call_once(g_init_once, [&] {
    const auto folder = log_folder(application_name);
    if (!folder) {
      init_stderr_logger_unlocked();
      return;
    }
    const auto local_now = platform::local_civil(platform::now()).value_or(platform::utc_civil(platform::now()));
    auto file = open_log_file(*folder, file_stem(application_name), local_now);
    if (!file) {
      init_stderr_logger_unlocked();
      return;
    }
    install_logger(filter_from_environment(), std::make_unique<LogFileWriter>(std::move(*file)));
    start_ring();
  });
}

// Stops and joins the drain thread before freeing the logger and then the ring, so that thread is
// gone before either is deleted.
void release_logging() noexcept {
  rt::stop_rt_log_drain();
  release_logger();
  rt::release_rt_log_ring();
}

void init_stderr_logger() {
  std::call_once(g_init_once, [] { init_stderr_logger_unlocked(); });
}

}  // namespace veva_log
