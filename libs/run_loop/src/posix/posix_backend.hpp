#pragma once

#include "pellamy_run_loop/backend.hpp"

namespace pellamy_run_loop::posix {

// eventfd for wakes, timerfd (CLOCK_MONOTONIC) for the next deadline. Both
// are non-blocking and close-on-exec, and are closed when the last holder
// (the platform loop or a sender mid-push) lets go.
class PosixBackend final : public LoopBackend {
 public:
  PosixBackend(int wake_fd, int timer_fd) : wake_fd_(wake_fd), timer_fd_(timer_fd) {}
  ~PosixBackend() override;
  PosixBackend(const PosixBackend&) = delete;
  PosixBackend& operator=(const PosixBackend&) = delete;

  void post_wake() override;
  void arm(std::uint32_t ms) override;

  int wake_fd() const { return wake_fd_; }
  int timer_fd() const { return timer_fd_; }
  // Read the fd's counter to make it not readable again; false when it was
  // not readable.
  bool consume_wake();
  bool consume_timer();

 private:
  int wake_fd_;
  int timer_fd_;
};

}  // namespace pellamy_run_loop::posix
