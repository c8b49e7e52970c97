/*
 * Builds the POSIX loop back end from an eventfd, which other threads write to as a wake signal,
 * and a CLOCK_MONOTONIC timerfd armed for the next deadline. PosixBackend owns both descriptors
 * and closes them when it is destroyed. post_wake adds one to the eventfd counter, arm sets a
 * one-shot timerfd expiry, and the consume functions read a counter back so its fd stops polling
 * readable.
 */
#include "posix_backend.hpp"

#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "../fatal.hpp"
#include "veva_log/log.hpp"

namespace pellamy_run_loop {

std::shared_ptr<LoopBackend> make_platform_backend() {
  int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    veva_log::error(detail::kLogTarget, "eventfd failed: errno " + std::to_string(errno));
    return nullptr;
  }
  int timer = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  if (timer < 0) {
    veva_log::error(detail::kLogTarget, "timerfd_create failed: errno " + std::to_string(errno));
    ::close(wake);
    return nullptr;
  }
  return std::make_shared<posix::PosixBackend>(wake, timer);
}

std::uint32_t os_thread_id() { return static_cast<std::uint32_t>(::gettid()); }

namespace posix {

PosixBackend::~PosixBackend() {
  ::close(wake_fd_);
  ::close(timer_fd_);
}

void PosixBackend::post_wake() {
  std::uint64_t one = 1;
  // EAGAIN means the counter is saturated, which still reads as "woken".
  while (::write(wake_fd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void PosixBackend::arm(std::uint32_t ms) {
  itimerspec spec{};
  spec.it_value.tv_sec = static_cast<time_t>(ms / 1000);
  // For example, ms 1500 gives 1 s and 500,000,000 ns; it_interval stays zero, so the timer fires
  // only once.
  spec.it_value.tv_nsec = static_cast<long>(ms % 1000) * 1'000'000L;
  // A zero value would disarm the timer; a due deadline must fire at once.
  if (ms == 0) spec.it_value.tv_nsec = 1;
  ::timerfd_settime(timer_fd_, 0, &spec, nullptr);
}

namespace {
bool drain_counter(int fd) {
  std::uint64_t count = 0;
  for (;;) {
    // One full 8-byte read returns and resets the eventfd count, or the timerfd's expiration
    // count.
    if (::read(fd, &count, sizeof count) == static_cast<ssize_t>(sizeof count)) return true;
    // On these non-blocking fds an empty counter fails with EAGAIN, which ends here with false.
    if (errno != EINTR) return false;
  }
}
}  // namespace

bool PosixBackend::consume_wake() { return drain_counter(wake_fd_); }
bool PosixBackend::consume_timer() { return drain_counter(timer_fd_); }

}  // namespace posix
}  // namespace pellamy_run_loop
