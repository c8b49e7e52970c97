#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/file.hpp"
#include "platform/time.hpp"

namespace veva_log {

// Sets logging up for the process, once: the log file in the log folder (or
// standard error when no file can be used), the RUST_LOG filter, the
// real-time ring and, when VEVA_RT_LOG is set, its drain thread. Later calls
// do nothing.
void init_logging(std::string_view application_name);

// Gives back everything logging holds for the process (drain thread, logger
// and its file, the ring) when the library that contains it is unloaded
// after its last deinit: a host that scans plug-ins loads and unloads us many
// times. Nothing may log afterwards.
void release_logging() noexcept;

// The standard-error set-up, also used when no folder or file can be used.
void init_stderr_logger();

// The application name made safe as a file name: control characters and
// " * / : < > ? \ | become '_', surrounding white space is trimmed, and an
// empty result is "Application".
std::string file_stem(std::string_view application_name);

// VEVA_LOG_DIR when set and valid UTF-8 (as given, even empty); otherwise the
// per-user local folder / Pellamy / Logs / application name; otherwise none.
std::optional<std::filesystem::path> log_folder(std::string_view application_name);

// "20250131_093005_042".
std::string log_time_stamp(const platform::CivilTime& local);

// "<stem> Latest.log".
std::string current_log_name(std::string_view stem);

// Renames the current file to "<stem> <stamp>.log", or "<stem> <stamp>-N.log"
// (N = 1..999) when taken. Returns the error text on failure.
std::optional<std::string> archive_current_log(const std::filesystem::path& folder, std::string_view stem,
                                               std::string_view stamp);

// Deletes the oldest archives (by modification time; unreadable times first)
// until at most `keep` remain. Unlistable folders and undeletable files are
// skipped silently.
void prune_archives(const std::filesystem::path& folder, std::string_view stem, std::size_t keep = 30);

// The archives of `stem` in `folder`, in listing order.
std::vector<std::filesystem::path> list_archives(const std::filesystem::path& folder, std::string_view stem);

// Steps of the file set-up up to the open file: create the folder, archive
// the previous file, prune, announce, open. Messages go to standard error.
// Nothing when the file cannot be used (the caller falls back to standard
// error).
std::optional<platform::AppendFile> open_log_file(const std::filesystem::path& folder, std::string_view stem,
                                                  const platform::CivilTime& local_now);

}  // namespace veva_log
