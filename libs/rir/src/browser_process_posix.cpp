#include "browser_process.hpp"

#include "platform/env.hpp"
#include "rir/chromium_host.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace rir::detail {
namespace {

// Moves an fd above 4, close-on-exec, so that the child's dup2 onto 3 and 4
// never lands on the same number (which would keep close-on-exec set).
int high_cloexec(int fd) {
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 10);
  close(fd);
  return moved;
}

// How long a write waits before it tries again after the kernel had no
// buffers for it.
constexpr long long kNoBuffersPauseMs = 5;

// The test switch below (ScopedPipeWriteFault). `armed` keeps the check off
// every write's lock while no switch exists.
struct WriteFault {
  std::mutex mutex;
  int error = 0;
  int skip = 0;
  int count = 0;
  int failed = 0;
};
std::atomic<bool> g_fault_armed{false};
WriteFault& write_fault() {
  static WriteFault fault;
  return fault;
}

// The error the switch makes this write attempt fail with, or 0.
int injected_write_error() {
  if (!g_fault_armed.load(std::memory_order_acquire)) return 0;
  WriteFault& fault = write_fault();
  std::lock_guard lock(fault.mutex);
  if (fault.error == 0 || fault.failed >= fault.count) return 0;
  if (fault.skip > 0) {
    --fault.skip;
    return 0;
  }
  ++fault.failed;
  return fault.error;
}

}  // namespace

std::variant<BrowserProcess, std::string> spawn_browser(const std::string& executable,
                                                        const std::vector<std::string>& arguments,
                                                        const std::string& output_path) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return std::string("socketpair failed");
  const int ours = high_cloexec(pair[0]);
  const int theirs = high_cloexec(pair[1]);
  if (ours < 0 || theirs < 0) {
    if (ours >= 0) close(ours);
    if (theirs >= 0) close(theirs);
    return std::string("could not set up the browser pipe");
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_adddup2(&actions, theirs, 3);
  posix_spawn_file_actions_adddup2(&actions, theirs, 4);
  // Nothing else of ours reaches the browser: a host's files, sockets and
  // pipe ends that are not close-on-exec would otherwise stay open (and
  // keep their peers waiting) for as long as the browser runs.
  if (posix_spawn_file_actions_addclosefrom_np(&actions, 5) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    close(ours);
    close(theirs);
    return std::string("could not set up the browser's descriptors");
  }

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(executable.c_str()));
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // The browser and every helper it starts share one new process group, so
  // that a browser that does not close in time is stopped whole.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);

  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, executable.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  close(theirs);
  if (rc != 0) {
    close(ours);
    return "could not start " + executable + " (error " + std::to_string(rc) + ")";
  }
  return BrowserProcess{pid, ours};
}

WriteOutcome write_all(int fd, std::string_view data, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!data.empty()) {
    // Non-blocking per call: the socket itself stays blocking.
    const int injected = injected_write_error();
    const ssize_t n = injected != 0 ? -1 : send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    const int error = injected != 0 ? injected : errno;
    if (error != EINTR && error != EAGAIN && error != EWOULDBLOCK && error != ENOBUFS) {
      return {WriteResult::Failed, error};
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      // A browser that reads would have made room by now; a kernel still
      // short of buffers is no fault of the browser's, but the stream is
      // just as unusable.
      return error == ENOBUFS ? WriteOutcome{WriteResult::Failed, error} : WriteOutcome{WriteResult::TimedOut, 0};
    }
    if (error == EINTR) continue;
    if (error == ENOBUFS) {
      // The kernel is short of memory for the moment, not the socket of
      // room: poll would report it writable at once, so pause instead.
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(left, kNoBuffersPauseMs)));
      continue;
    }
    pollfd writable{fd, POLLOUT, 0};
    if (poll(&writable, 1, static_cast<int>(left)) < 0 && errno != EINTR) return {WriteResult::Failed, errno};
  }
  return {WriteResult::Written, 0};
}

ReadWait wait_readable(int fd, std::chrono::milliseconds limit) {
  pollfd readable{fd, POLLIN, 0};
  const int n = poll(&readable, 1, static_cast<int>(limit.count()));
  // Interrupted counts as quiet: the caller waits again.
  return n > 0 ? ReadWait::Readable : ReadWait::Quiet;
}

long read_waiting(int fd, char* buffer, std::size_t size) {
  for (;;) {
    // Non-blocking per call, as the writer's sends are.
    const ssize_t n = recv(fd, buffer, size, MSG_DONTWAIT);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return kNothingWaiting;
    return 0;
  }
}

void shutdown_pipe(int fd) {
  if (fd >= 0) shutdown(fd, SHUT_RDWR);
}

void close_fd(int fd) {
  if (fd >= 0) close(fd);
}

void reap_browser(int pid, int grace_ms) {
  if (pid <= 0) return;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(grace_ms);
  bool exited = false;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno == ECHILD)) {
      exited = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Helpers of the browser (renderers, the zygote) may still be winding
  // down after the browser itself has gone; nothing of it may stay behind.
  kill(-pid, SIGKILL);
  if (exited) return;
  kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

std::string default_browser_executable() {
  auto configured = platform::env_var("RIR_CHROMIUM");
  if (configured && !configured->empty()) return *configured;
  return "chromium";
}

}  // namespace rir::detail

namespace rir {

ScopedPipeWriteFault::ScopedPipeWriteFault(int error, int count, int skip) {
  detail::WriteFault& fault = detail::write_fault();
  std::lock_guard lock(fault.mutex);
  fault.error = error;
  fault.count = count;
  fault.skip = skip;
  fault.failed = 0;
  detail::g_fault_armed.store(true, std::memory_order_release);
}

ScopedPipeWriteFault::~ScopedPipeWriteFault() {
  detail::WriteFault& fault = detail::write_fault();
  std::lock_guard lock(fault.mutex);
  fault.error = 0;
  detail::g_fault_armed.store(false, std::memory_order_release);
}

int ScopedPipeWriteFault::failed() const {
  detail::WriteFault& fault = detail::write_fault();
  std::lock_guard lock(fault.mutex);
  return fault.failed;
}

}  // namespace rir
