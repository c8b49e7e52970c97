/*
 * Connects a PlatformRunLoop to its POSIX back end's two descriptors. wake_fd and timer_fd expose
 * them so a host can poll them itself, and return -1 when the back end is not a PosixBackend.
 * on_fd handles one readable descriptor by draining its counter and calling the loop's wake or
 * timer handler. pump polls both descriptors itself and passes each ready one to on_fd.
 */
#include <poll.h>

#include <cerrno>

#include "pellamy_run_loop/posix.hpp"
#include "posix_backend.hpp"

namespace pellamy_run_loop::posix {

namespace {
PosixBackend* backend_of(const PlatformRunLoop& loop) { return dynamic_cast<PosixBackend*>(&loop.backend()); }
}  // namespace

int wake_fd(const PlatformRunLoop& loop) {
  PosixBackend* backend = backend_of(loop);
  return backend ? backend->wake_fd() : -1;
}

int timer_fd(const PlatformRunLoop& loop) {
  PosixBackend* backend = backend_of(loop);
  return backend ? backend->timer_fd() : -1;
}

void on_fd(PlatformRunLoop& loop, int fd) {
  PosixBackend* backend = backend_of(loop);
  if (!backend) return;
  // The handlers may release the last outside reference to the loop.
  std::shared_ptr<PlatformRunLoop> keep = loop.shared_from_this();
  if (fd == backend->wake_fd()) {
    // The counter is drained before the handler runs, so a wake posted during handle_wake leaves
    // the fd readable for the next poll instead of being lost.
    backend->consume_wake();
    loop.handle_wake();
  } else if (fd == backend->timer_fd()) {
    backend->consume_timer();
    loop.handle_timer();
  }
}

void on_timer(PlatformRunLoop& loop) { loop.handle_timer(); }

int pump(PlatformRunLoop& loop, int timeout_ms) {
  PosixBackend* backend = backend_of(loop);
  if (!backend) return 0;
  std::shared_ptr<PlatformRunLoop> keep = loop.shared_from_this();
  pollfd fds[2] = {{backend->wake_fd(), POLLIN, 0}, {backend->timer_fd(), POLLIN, 0}};
  int ready = 0;
  do {
    ready = ::poll(fds, 2, timeout_ms);
  } while (ready < 0 && errno == EINTR);
  // A timeout or a poll error other than EINTR returns 0; a negative timeout_ms blocks until one
  // descriptor is ready.
  if (ready <= 0) return 0;
  int handled = 0;
  for (const pollfd& entry : fds) {
    if ((entry.revents & POLLIN) != 0) {
      on_fd(loop, entry.fd);
      ++handled;
    }
  }
  return handled;
}

}  // namespace pellamy_run_loop::posix
