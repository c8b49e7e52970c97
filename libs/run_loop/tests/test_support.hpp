#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "pellamy_run_loop/pump.hpp"
#include "pellamy_run_loop/run_loop.hpp"

#ifdef _WIN32
#include <windows.h>

#include "pellamy_run_loop/win32.hpp"
#else
#include <poll.h>

#include "pellamy_run_loop/posix.hpp"
#endif

namespace pellamy_run_loop::testing {

// Aborts the test process with a message when not disarmed in time: a hang
// in a concurrency test is a failure, and should say where it happened.
class Watchdog {
 public:
  Watchdog(std::string what, std::chrono::seconds limit) : what_(std::move(what)) {
    thread_ = std::thread([this, limit] {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!cv_.wait_for(lock, limit, [this] { return disarmed_; })) {
        std::fprintf(stderr, "watchdog: %s did not finish in time\n", what_.c_str());
        std::fflush(stderr);
        std::abort();
      }
    });
  }
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      disarmed_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  std::string what_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool disarmed_ = false;
  std::thread thread_;
};

// Pumps the loop's back end until `done` holds; false on time-out.
inline bool pump_until(PlatformRunLoop& loop, const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    pump(loop, 10);
  }
  return true;
}

// Runs whatever is ready now, repeatedly, until nothing is.
inline void pump_idle(PlatformRunLoop& loop) {
  while (pump(loop, 0) > 0) {
  }
}

// Whether a wake is pending for the loop, without handling it (the wake fd
// is readable, or the message window has a WM_USER waiting); waits up to
// `timeout_ms` for one.
inline bool wake_pending(PlatformRunLoop& loop, int timeout_ms = 0) {
#ifdef _WIN32
  auto window = reinterpret_cast<HWND>(win32::window(loop));
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    MSG msg;
    if (PeekMessageW(&msg, window, WM_USER, WM_USER, PM_NOREMOVE)) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    MsgWaitForMultipleObjectsEx(0, nullptr, 5, QS_POSTMESSAGE, 0);
  }
#else
  pollfd entry{posix::wake_fd(loop), POLLIN, 0};
  return ::poll(&entry, 1, timeout_ms) == 1;
#endif
}

#ifdef _WIN32
// What a host's message loop on the GUI thread does: waits for and dispatches
// every message of the calling thread, for any window, until `done` holds;
// false on time-out.
inline bool host_pump_until(const std::function<bool()>& done,
                            std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    MsgWaitForMultipleObjectsEx(0, nullptr, 10, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
  return true;
}

// The message-only windows of this process that carry our run loop's title.
// (FindWindowExW on HWND_MESSAGE also finds other processes' windows.)
inline int own_loop_windows() {
  int count = 0;
  HWND found = nullptr;
  while ((found = FindWindowExW(HWND_MESSAGE, found, nullptr, L"Irondash RunLoop Window")) != nullptr) {
    DWORD process = 0;
    GetWindowThreadProcessId(found, &process);
    if (process == GetCurrentProcessId()) ++count;
  }
  return count;
}
#endif

// Records whether a call ran and whether its captured state was released;
// a call must end with exactly one of "ran" or "released unrun".
struct CallProbe {
  std::atomic<int> ran{0};
  std::atomic<int> released_unrun{0};
};

class ProbeToken {
 public:
  explicit ProbeToken(std::shared_ptr<CallProbe> probe) : probe_(std::move(probe)) {}
  ProbeToken(ProbeToken&& other) noexcept : probe_(std::move(other.probe_)), ran_(other.ran_) {}
  ProbeToken& operator=(ProbeToken&&) = delete;
  ~ProbeToken() {
    if (probe_ && !ran_) probe_->released_unrun.fetch_add(1);
  }
  void mark_ran() {
    ran_ = true;
    probe_->ran.fetch_add(1);
  }

 private:
  std::shared_ptr<CallProbe> probe_;
  bool ran_ = false;
};

// A fake clock that tests move by hand.
class ManualClock final : public Clock {
 public:
  Instant now() const override { return now_; }
  void advance(Duration d) { now_ += d; }

 private:
  Instant now_ = Instant(std::chrono::hours(1));
};

// A run loop initialised on the test's thread for each test, shut down after.
class LoopFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto result = RunLoop::init();
    ASSERT_TRUE(result);
    loop_ = *result;
    platform_ = loop_->platform();
  }
  void TearDown() override {
    if (RunLoop::is_gui_thread()) RunLoop::deinit();
  }
  std::shared_ptr<RunLoop> loop_;
  std::shared_ptr<PlatformRunLoop> platform_;
};

}  // namespace pellamy_run_loop::testing
