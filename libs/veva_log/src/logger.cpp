// The logging facade: the installed logger (filter and output) and the test
// capture. Both are reached through atomics so that `enabled` and `log` cost
// one load when nothing is installed.
#include <atomic>

#include "platform/time.hpp"
#include "veva_log/line_format.hpp"
#include "veva_log/log.hpp"
#include "veva_log/sink.hpp"

namespace veva_log {

namespace {

struct InstalledLogger {
  Filter filter;
  std::unique_ptr<LogSink> sink;
};

// Lives until the process ends (records may be logged from any thread, even
// from static destructors), or until the library that holds it is unloaded.
std::atomic<InstalledLogger*> g_logger{nullptr};

std::atomic<ScopedLogCapture*> g_capture{nullptr};
std::mutex g_capture_mutex;  // constant-initialised: usable at any time
std::mutex& capture_mutex() { return g_capture_mutex; }

}  // namespace

void install_logger(Filter filter, std::unique_ptr<LogSink> sink) {
  auto* logger = new InstalledLogger{std::move(filter), std::move(sink)};
  InstalledLogger* expected = nullptr;
  if (!g_logger.compare_exchange_strong(expected, logger, std::memory_order_acq_rel)) delete logger;
}

void release_logger() noexcept { delete g_logger.exchange(nullptr, std::memory_order_acq_rel); }

bool logger_installed() noexcept { return g_logger.load(std::memory_order_acquire) != nullptr; }

bool enabled(Level level, std::string_view target) {
  if (g_capture.load(std::memory_order_acquire) != nullptr) return true;
  const InstalledLogger* logger = g_logger.load(std::memory_order_acquire);
  return logger != nullptr && logger->filter.enabled(level, target);
}

void log(Level level, std::string_view target, std::string_view message) {
  try {
    if (g_capture.load(std::memory_order_acquire) != nullptr) {
      std::lock_guard lock(capture_mutex());
      if (auto* capture = g_capture.load(std::memory_order_acquire)) capture->add(level, target, message);
    }
    const InstalledLogger* logger = g_logger.load(std::memory_order_acquire);
    if (logger == nullptr || !logger->filter.enabled(level, target)) return;
    logger->sink->write_line(format_line(platform::now(), level, target, message));
  } catch (...) {
    // A record that cannot be formatted (out of memory) is dropped.
  }
}

ScopedLogCapture::ScopedLogCapture() {
  std::lock_guard lock(capture_mutex());
  g_capture.store(this, std::memory_order_release);
}

ScopedLogCapture::~ScopedLogCapture() {
  std::lock_guard lock(capture_mutex());
  ScopedLogCapture* self = this;
  g_capture.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
}

void ScopedLogCapture::add(Level level, std::string_view target, std::string_view message) {
  std::lock_guard lock(mutex_);
  records_.push_back({level, std::string(target), std::string(message)});
}

std::vector<CapturedRecord> ScopedLogCapture::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

std::vector<std::string> ScopedLogCapture::messages(std::string_view target) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& r : records_) {
    if (target.empty() || r.target == target) out.push_back(r.message);
  }
  return out;
}

bool ScopedLogCapture::contains(Level level, std::string_view target, std::string_view message) const {
  std::lock_guard lock(mutex_);
  for (const auto& r : records_) {
    if (r.level == level && r.target == target && r.message == message) return true;
  }
  return false;
}

void ScopedLogCapture::clear() {
  std::lock_guard lock(mutex_);
  records_.clear();
}

}  // namespace veva_log
