/*
 * The POSIX harness runs the service with fork and execv, its stderr and stdout on pipes whose
 * read ends the parent keeps. console_line and read_line share one loop: return a buffered line if
 * one is complete, else poll until the deadline, read a chunk and append it. The destructor
 * SIGKILLs and reaps a child still recorded; wait_exit sets pid_ to -1 once it has reaped it. Move
 * constructors leave -1 in the source, so each descriptor is closed by one object only.
 */
#include "harness.hpp"
#include "harness_detail.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <utility>

namespace service_e2e {

std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, read back by getsockname; closing the socket frees
  // it again, so another program can take it.
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("bind");
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

ServiceProcess::ServiceProcess(std::vector<std::string> args, std::optional<std::string> env_bind, int max_files,
                               std::uint64_t max_address_bytes) {
  int err_pipe[2], out_pipe[2];
  // O_CLOEXEC keeps these ends out of the exec'd program; dup2 does not copy the flag, so
  // descriptors 1 and 2 survive execv.
  if (::pipe2(err_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(err_pipe[1], 2);
    ::dup2(out_pipe[1], 1);
    if (max_files > 0) {
      // Soft and hard limits are equal, so the service cannot raise its own limit.
      const rlimit limit{static_cast<rlim_t>(max_files), static_cast<rlim_t>(max_files)};
      ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    if (max_address_bytes > 0) {
      const rlimit limit{static_cast<rlim_t>(max_address_bytes), static_cast<rlim_t>(max_address_bytes)};
      ::setrlimit(RLIMIT_AS, &limit);
    }
    // Unsetting when no value is given keeps the test runner's own variable out of the child.
    if (env_bind) ::setenv("OSTREL_AUDIO_SERVICE_BIND", env_bind->c_str(), 1);
    else ::unsetenv("OSTREL_AUDIO_SERVICE_BIND");
    std::vector<char*> argv;
    std::string program = OSTREL_AUDIO_SERVICE_PATH;
    argv.push_back(program.data());
    for (auto& a : args) argv.push_back(a.data());
    // execv needs a null-terminated argv whose first entry is the program path; if it fails,
    // _exit(127) ends the child without running the parent's exit handlers.
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(err_pipe[1]);
  ::close(out_pipe[1]);
  // The parent closed its write ends, so a read returns 0 once the child has exited.
  err_fd_ = err_pipe[0];
  out_fd_ = out_pipe[0];
}

ServiceProcess::ServiceProcess(ServiceProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      err_fd_(std::exchange(other.err_fd_, -1)),
      out_fd_(std::exchange(other.out_fd_, -1)),
      port_(other.port_),
      err_buffer_(std::move(other.err_buffer_)) {}

ServiceProcess::~ServiceProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (err_fd_ >= 0) ::close(err_fd_);
  if (out_fd_ >= 0) ::close(out_fd_);
}

std::optional<std::string> ServiceProcess::console_line(Ms timeout) {
  const auto deadline = deadline_after(timeout);
  for (;;) {
    if (auto line = take_line(err_buffer_)) return line;
    pollfd p{err_fd_, POLLIN, 0};
    // A return of 0 is a time-out and a negative one an error; both give nothing.
    if (::poll(&p, 1, ms_left(deadline)) <= 0) return std::nullopt;
    char buf[4096];
    const auto n = ::read(err_fd_, buf, sizeof buf);
    if (n <= 0) return std::nullopt;
    err_buffer_.append(buf, static_cast<std::size_t>(n));
  }
}

std::optional<int> ServiceProcess::wait_exit(Ms timeout) {
  const auto deadline = deadline_after(timeout);
  for (;;) {
    int status = 0;
    const int r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      pid_ = -1;
      // A signal death maps to 128 plus the signal, e.g. SIGKILL (9) gives 137.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (ms_left(deadline) == 0) return std::nullopt;
    // Polls without blocking every 10 ms until the deadline.
    std::this_thread::sleep_for(10ms);
  }
}

std::string ServiceProcess::drain_stdout() {
  std::string out;
  pollfd p{out_fd_, POLLIN, 0};
  // A zero poll timeout reads only bytes already in the pipe and never waits.
  while (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
    char buf[4096];
    const auto n = ::read(out_fd_, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

Client::Client(std::uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("connect");
}

Client::Client(Client&& other) noexcept : fd_(std::exchange(other.fd_, -1)), buffer_(std::move(other.buffer_)) {}

Client::~Client() {
  if (fd_ >= 0) ::close(fd_);
}

void Client::send_raw(const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL stops a closed peer from killing the test process with SIGPIPE.
    const auto n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // the service closed the connection; the test checks what it expects
    }
    sent += static_cast<std::size_t>(n);
  }
}

std::optional<std::string> Client::read_line(Ms timeout) {
  const auto deadline = deadline_after(timeout);
  for (;;) {
    if (auto line = take_line(buffer_)) return line;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, ms_left(deadline)) <= 0) return std::nullopt;
    char buf[65536];
    const auto n = ::recv(fd_, buf, sizeof buf, 0);
    // Bytes after the last newline stay in buffer_ when the stream ends.
    if (n <= 0) return std::nullopt;
    buffer_.append(buf, static_cast<std::size_t>(n));
  }
}

bool Client::closed_by_peer(Ms timeout) {
  const auto deadline = deadline_after(timeout);
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, ms_left(deadline)) <= 0) return false;
    char buf[65536];
    const auto n = ::recv(fd_, buf, sizeof buf, 0);
    // Received data is thrown away; only end of stream or an error counts as closed.
    if (n <= 0) return true;
  }
}

void Client::shutdown_write() { ::shutdown(fd_, SHUT_WR); }

void Client::kill() {
  // Lingering with a zero timeout makes close send a reset instead of a normal FIN.
  linger l{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  ::close(fd_);
  fd_ = -1;
}

}  // namespace service_e2e
