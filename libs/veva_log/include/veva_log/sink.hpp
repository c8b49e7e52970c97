#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "veva_log/filter.hpp"
#include "veva_log/log.hpp"

namespace veva_log {

// Where formatted log lines go. Any thread may write.
class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void write_line(std::string_view line) noexcept = 0;
};

// Installs the process's logger: the filter and the output. Called once by
// the set-up; the logger lives until the process ends.
void install_logger(Filter filter, std::unique_ptr<LogSink> sink);

// Frees the installed logger (closing its file). Only for a library that is
// being unloaded, when none of its code can run any more; see
// release_logging().
void release_logger() noexcept;

// Whether a logger is installed.
bool logger_installed() noexcept;

// A record as a test sees it.
struct CapturedRecord {
  Level level;
  std::string target;
  std::string message;
  friend bool operator==(const CapturedRecord&, const CapturedRecord&) = default;
};

// For tests: while one exists, every record at every level is captured here
// (and `enabled` answers true); records still go to an installed logger too.
class ScopedLogCapture {
 public:
  ScopedLogCapture();
  ~ScopedLogCapture();
  ScopedLogCapture(const ScopedLogCapture&) = delete;
  ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;

  std::vector<CapturedRecord> records() const;
  // Messages of the records whose target is `target` (all when empty).
  std::vector<std::string> messages(std::string_view target = {}) const;
  bool contains(Level level, std::string_view target, std::string_view message) const;
  void clear();

  void add(Level level, std::string_view target, std::string_view message);

 private:
  mutable std::mutex mutex_;
  std::vector<CapturedRecord> records_;
};

}  // namespace veva_log
