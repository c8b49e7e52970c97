#include "browser_process.hpp"

#include "platform/env.hpp"

#include <cerrno>
#include <chrono>
#include <cstdlib>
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

WriteResult write_all(int fd, std::string_view data, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!data.empty()) {
    // Non-blocking per call: the reader thread reads the same socket
    // blocking.
    const ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return WriteResult::Closed;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return WriteResult::TimedOut;
    pollfd writable{fd, POLLOUT, 0};
    if (poll(&writable, 1, static_cast<int>(left)) < 0 && errno != EINTR) return WriteResult::Closed;
  }
  return WriteResult::Written;
}

long read_some(int fd, char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = recv(fd, buffer, size, 0);
    if (n < 0 && errno == EINTR) continue;
    return static_cast<long>(n);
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
