/*
 * TCP client sockets and a cancelling waker on Linux. A Waker wraps an eventfd that stays readable
 * once written. Each blocking step of a TcpStream (a connect, a send that finds the buffer full, a
 * read) is a poll over both the socket and that eventfd, so a wake ends any of them with
 * operation_canceled. connect resolves the address and tries the results in turn under one
 * deadline. shutdown ends the socket's traffic but keeps the descriptor; close releases it.
 */
#include "platform/socket.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "../socket_address.hpp"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

int fd_of(std::intptr_t handle) { return static_cast<int>(handle); }

std::error_code last_error() { return {errno, std::generic_category()}; }

// Milliseconds left for poll: 0 once the deadline has passed, and capped at 1000000 so the count
// fits in an int.
int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > 1000000 ? 1000000 : static_cast<int>(left);
}

// One connect attempt on one resolved address, bounded by the deadline.
int connect_one(const addrinfo& ai, Clock::time_point deadline, const Waker& waker, std::error_code& ec) {
  // The socket is non-blocking from the start, so connect returns EINPROGRESS and the poll below
  // can watch both the deadline and the waker.
  const int fd = ::socket(ai.ai_family, ai.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai.ai_protocol);
  if (fd < 0) {
    ec = last_error();
    return -1;
  }
  if (::connect(fd, ai.ai_addr, ai.ai_addrlen) != 0) {
    if (errno != EINPROGRESS) {
      ec = last_error();
      ::close(fd);
      return -1;
    }
    for (;;) {
      // A waker without a descriptor is left out: poll is then given only the first entry.
      pollfd fds[2] = {{fd, POLLOUT, 0}, {fd_of(waker.native()), POLLIN, 0}};
      const int n = ::poll(fds, waker.ok() ? 2 : 1, remaining_ms(deadline));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        ec = last_error();
        ::close(fd);
        return -1;
      }
      if (waker.ok() && (fds[1].revents & POLLIN) != 0) {
        ec = std::make_error_code(std::errc::operation_canceled);
        ::close(fd);
        return -1;
      }
      // A count of 0 means poll's timeout ran out.
      if (n == 0) {
        ec = std::make_error_code(std::errc::timed_out);
        ::close(fd);
        return -1;
      }
      break;
    }
    int err = 0;
    socklen_t len = sizeof err;
    // A writable socket does not mean a connected one: SO_ERROR holds the result of the
    // asynchronous connect, such as ECONNREFUSED.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
      ec = std::error_code(err != 0 ? err : errno, std::generic_category());
      ::close(fd);
      return -1;
    }
  }
  // The socket stays non-blocking: every later wait (a read, a send that
  // finds the buffer full) is a poll that also watches the waker.
  ec.clear();
  return fd;
}

}  // namespace

bool start_sockets() noexcept { return true; }

Waker::Waker() {
  const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // If eventfd fails, handle_ is left untouched, and wake and sleep_for take their not-ok paths.
  if (fd >= 0) handle_ = fd;
}

Waker::~Waker() {
  if (ok()) ::close(fd_of(handle_));
}

void Waker::wake() noexcept {
  if (!ok()) return;
  const std::uint64_t one = 1;
  // Never read back, so the descriptor stays readable for good.
  [[maybe_unused]] const auto n = ::write(fd_of(handle_), &one, sizeof one);
}

// A poll with a zero timeout, so it is true from the first wake onward.
bool Waker::woken() const noexcept { return sleep_for(std::chrono::milliseconds(0)); }

bool Waker::sleep_for(std::chrono::milliseconds timeout) const noexcept {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (!ok()) {
      const int ms = remaining_ms(deadline);
      if (ms > 0) ::usleep(static_cast<useconds_t>(ms) * 1000u);
      return false;
    }
    pollfd fds[1] = {{fd_of(handle_), POLLIN, 0}};
    const int n = ::poll(fds, 1, remaining_ms(deadline));
    if (n > 0) return true;
    if (n == 0) return false;
    // After EINTR the poll is retried with what is left of the same deadline.
    if (errno != EINTR) return false;
  }
}

TcpStream::~TcpStream() { close(); }

TcpStream::TcpStream(TcpStream&& other) noexcept
    : handle_(other.handle_), shut_down_(other.shut_down_.load()) {
  other.handle_ = Waker::kNoHandle;
}

TcpStream& TcpStream::operator=(TcpStream&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.handle_;
    shut_down_.store(other.shut_down_.load());
    other.handle_ = Waker::kNoHandle;
  }
  return *this;
}

TcpStream TcpStream::connect(std::string_view address, std::chrono::milliseconds timeout, const Waker& waker,
                             std::error_code& ec) {
  // The deadline is set before resolving, so the time spent resolving counts against it, and that
  // one deadline covers every address tried.
  const auto deadline = Clock::now() + timeout;
  std::string host;
  std::string port;
  if (!detail::split_address(address, host, port)) {
    ec = std::make_error_code(std::errc::invalid_argument);
    return {};
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  // AI_NUMERICSERV: the port must be a number, and a service name fails to resolve.
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || found == nullptr) {
    // Any failure to resolve is reported as host_unreachable; the resolver's own code is lost.
    ec = std::make_error_code(std::errc::host_unreachable);
    return {};
  }
  ec = std::make_error_code(std::errc::connection_refused);
  int fd = -1;
  // Addresses are tried in the resolver's order until one connects, and ec keeps the error of the
  // last attempt. A cancel or a timeout ends the loop, because every later address would share the
  // same waker and deadline.
  for (const addrinfo* ai = found; ai != nullptr && fd < 0; ai = ai->ai_next) {
    fd = connect_one(*ai, deadline, waker, ec);
    if (ec == std::errc::operation_canceled || ec == std::errc::timed_out) break;
  }
  ::freeaddrinfo(found);
  if (fd < 0) return {};
  return TcpStream(static_cast<std::intptr_t>(fd));
}

// Turns off Nagle's algorithm so that small writes go out at once; a failure is ignored.
void TcpStream::set_no_delay() noexcept {
  if (!is_open()) return;
  const int one = 1;
  ::setsockopt(fd_of(handle_), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void TcpStream::set_send_buffer_size(int bytes) noexcept {
  if (!is_open()) return;
  ::setsockopt(fd_of(handle_), SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
}

std::error_code TcpStream::send_all(std::string_view bytes, const Waker& waker) noexcept {
  if (!is_open()) return std::make_error_code(std::errc::bad_file_descriptor);
  const int fd = fd_of(handle_);
  while (!bytes.empty()) {
    // MSG_NOSIGNAL: we live in someone else's process and leave its signal
    // dispositions alone. The socket is non-blocking: a full buffer means
    // waiting below, where a stop can end it.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    // A partial send is normal on a non-blocking socket; the rest goes out on the next pass.
    if (n >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return last_error();
    // The peer is not reading: wait for room, for the waker, or for a
    // shutdown (which makes the socket writable, and the send then fails).
    for (;;) {
      pollfd fds[2] = {{fd, POLLOUT, 0}, {fd_of(waker.native()), POLLIN, 0}};
      // There is no timeout: only room in the buffer, an error or hangup on the socket, or the
      // waker ends this wait.
      const int ready = ::poll(fds, waker.ok() ? 2 : 1, -1);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return last_error();
      }
      if (waker.ok() && (fds[1].revents & POLLIN) != 0) return std::make_error_code(std::errc::operation_canceled);
      // Any event on the socket, POLLERR and POLLHUP included, goes back to send, which then
      // either succeeds or reports the error.
      if (fds[0].revents != 0) break;
    }
  }
  return {};
}

std::size_t TcpStream::read_some(std::span<char> buffer, const Waker& waker, std::error_code& ec) noexcept {
  ec.clear();
  if (!is_open()) {
    ec = std::make_error_code(std::errc::bad_file_descriptor);
    return 0;
  }
  const int fd = fd_of(handle_);
  for (;;) {
    // Waits without a timeout for data, the end of the stream or a wake, and a wake is checked
    // first.
    pollfd fds[2] = {{fd, POLLIN, 0}, {fd_of(waker.native()), POLLIN, 0}};
    const int n = ::poll(fds, waker.ok() ? 2 : 1, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      ec = last_error();
      return 0;
    }
    if (waker.ok() && (fds[1].revents & POLLIN) != 0) {
      ec = std::make_error_code(std::errc::operation_canceled);
      return 0;
    }
    if (fds[0].revents == 0) continue;
    const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      ec = last_error();
      return 0;
    }
    // 0 with no error means the peer closed its side or the stream was shut down; an empty buffer
    // also gives 0.
    return static_cast<std::size_t>(got);
  }
}

void TcpStream::shutdown() noexcept {
  shut_down_.store(true);
  if (is_open()) ::shutdown(fd_of(handle_), SHUT_RDWR);
}

void TcpStream::close() noexcept {
  if (is_open()) ::close(fd_of(handle_));
  // The handle is reset, so a second close or the destructor does nothing.
  handle_ = Waker::kNoHandle;
}

}  // namespace platform
