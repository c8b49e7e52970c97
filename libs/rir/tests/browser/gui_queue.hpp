#pragma once

// A stand-in GUI thread for driving the Chromium host directly: events are
// queued by the host's reader thread and run when the test pumps.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace rir_test {

class GuiQueue {
 public:
  bool post(std::function<void()> call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
    cv_.notify_all();
    return true;
  }

  // Runs the calls queued now (and those they queue), without waiting.
  void run_queued() {
    for (;;) {
      std::unique_lock lock(mutex_);
      if (calls_.empty()) return;
      auto call = std::move(calls_.front());
      calls_.pop_front();
      lock.unlock();
      call();
    }
  }

  // Runs queued calls until `done` holds or the time is up.
  template <class Pred>
  bool pump_until(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      std::unique_lock lock(mutex_);
      if (!cv_.wait_until(lock, deadline, [&] { return !calls_.empty(); })) return done();
      auto call = std::move(calls_.front());
      calls_.pop_front();
      lock.unlock();
      call();
    }
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> calls_;
};

}  // namespace rir_test
