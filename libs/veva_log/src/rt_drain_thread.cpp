// The thread that empties the real-time ring. It is owned here, stopped and
// joined on request (the library's last deinit) and at unload, so it never
// runs code of a library that is gone.
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/thread_name.hpp"
#include "veva_log/rt.hpp"

namespace veva_log::rt {

namespace {

class DrainThread {
 public:
  void start(std::chrono::milliseconds period) {
    std::lock_guard control(control_);
    wanted_ = true;
    period_ = period;
    launch();
  }

  void resume() {
    std::lock_guard control(control_);
    if (wanted_) launch();
  }

  void stop() {
    std::lock_guard control(control_);
    if (!thread_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

  ~DrainThread() { stop(); }

  bool running() {
    std::lock_guard control(control_);
    return thread_.joinable();
  }

 private:
  void launch() {
    if (thread_.joinable()) return;
    stopping_ = false;
    try {
      thread_ = std::thread([this] { run(); });
    } catch (...) {
      // No thread: the ring keeps counting what it loses.
    }
  }

  void run() {
    platform::set_current_thread_name("veva-rt-log-drain");
    std::unique_lock lock(mutex_);
    // Drain once more after a stop, so that records pushed just before the
    // last deinit still reach the log.
    for (;;) {
      wake_.wait_for(lock, period_, [this] { return stopping_; });
      const bool stop = stopping_;
      lock.unlock();
      rt_log_drain();
      lock.lock();
      if (stop) break;
    }
  }

  std::mutex control_;  // serialises start/stop/resume
  std::mutex mutex_;    // guards stopping_ for the wait
  std::condition_variable wake_;
  bool stopping_ = false;
  bool wanted_ = false;
  std::chrono::milliseconds period_{100};
  std::thread thread_;
};

DrainThread& drain_thread() {
  // Destroyed at unload (dlclose) or exit, which stops a thread that a host
  // forgot to stop through deinit.
  static DrainThread thread;
  return thread;
}

}  // namespace

void start_rt_log_drain(std::chrono::milliseconds period) { drain_thread().start(period); }
void stop_rt_log_drain() { drain_thread().stop(); }
void resume_rt_log_drain() { drain_thread().resume(); }
bool rt_log_drain_running() { return drain_thread().running(); }

}  // namespace veva_log::rt
