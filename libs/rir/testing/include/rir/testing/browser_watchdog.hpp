#pragma once

// For tests that stop or kill the browser (POSIX): whether its process is
// gone and reaped, and a watchdog that kills a stopped browser the test has
// not got past in time, so that a call that waits without end fails the
// test instead of hanging it.

#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace rir_test {

// The process is gone and reaped (a zombie still answers signal 0).
inline bool reaped(int pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

class BrowserWatchdog {
 public:
  // Kills the process group `pid` once `limit` has passed without stop().
  BrowserWatchdog(int pid, std::chrono::seconds limit)
      : thread_([this, pid, limit] {
          std::unique_lock lock(mutex_);
          if (!cv_.wait_for(lock, limit, [this] { return done_; })) {
            fired_ = true;
            ::kill(-pid, SIGKILL);
          }
        }) {}
  ~BrowserWatchdog() { stop(); }
  BrowserWatchdog(const BrowserWatchdog&) = delete;
  BrowserWatchdog& operator=(const BrowserWatchdog&) = delete;

  // True when it had to kill the browser.
  bool stop() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    return fired_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::atomic<bool> fired_{false};
  std::thread thread_;
};

}  // namespace rir_test
