#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <climits>
#include <string>

#include "../socket_address.hpp"
#include "platform/socket.hpp"
#include "platform/wide.hpp"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Winsock does not promise that a shutdown from another thread wakes a
// select on the same socket, so waits that shutdown() must end go in slices
// of this length and look at the stream's flag between them.
constexpr milliseconds kShutdownSlice{200};

std::error_code wsa_error(int code) { return {code, std::system_category()}; }
std::error_code last_wsa_error() { return wsa_error(WSAGetLastError()); }

SOCKET as_socket(std::intptr_t handle) { return static_cast<SOCKET>(handle); }
std::intptr_t as_handle(SOCKET socket) { return static_cast<std::intptr_t>(socket); }

milliseconds remaining(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
  return left.count() < 0 ? milliseconds(0) : left;
}

// Sockets of ours never reach a child process, whatever the host spawns.
SOCKET open_socket(int family, int type, int protocol) {
  return WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

bool set_non_blocking(SOCKET socket) {
  u_long on = 1;
  return ioctlsocket(socket, FIONBIO, &on) == 0;
}

enum class Ready { Socket, Woken, TimedOut, Failed };

// Waits up to `timeout` for `socket` to become readable (or writable, which
// for a connect in progress includes its failure) or for the waker.
Ready wait_for(SOCKET socket, bool for_write, std::intptr_t waker, milliseconds timeout, std::error_code& ec) {
  fd_set reads;
  fd_set writes;
  fd_set errors;
  FD_ZERO(&reads);
  FD_ZERO(&writes);
  FD_ZERO(&errors);
  if (for_write) {
    FD_SET(socket, &writes);
    FD_SET(socket, &errors);
  } else {
    FD_SET(socket, &reads);
  }
  if (waker != Waker::kNoHandle) FD_SET(as_socket(waker), &reads);
  const auto ms = timeout.count() > INT_MAX / 2 ? INT_MAX / 2 : static_cast<long>(timeout.count());
  timeval tv{};
  tv.tv_sec = ms / 1000;
  tv.tv_usec = (ms % 1000) * 1000;
  const int n = ::select(0, &reads, &writes, &errors, &tv);
  if (n == SOCKET_ERROR) {
    ec = last_wsa_error();
    return Ready::Failed;
  }
  if (waker != Waker::kNoHandle && FD_ISSET(as_socket(waker), &reads)) return Ready::Woken;
  return n == 0 ? Ready::TimedOut : Ready::Socket;
}

// One connect attempt on one resolved address, bounded by the deadline. The
// socket stays non-blocking: every later wait goes through select.
SOCKET connect_one(const ADDRINFOW& ai, Clock::time_point deadline, const Waker& waker, std::error_code& ec) {
  const SOCKET socket = open_socket(ai.ai_family, ai.ai_socktype, ai.ai_protocol);
  if (socket == INVALID_SOCKET) {
    ec = last_wsa_error();
    return INVALID_SOCKET;
  }
  if (!set_non_blocking(socket)) {
    ec = last_wsa_error();
    ::closesocket(socket);
    return INVALID_SOCKET;
  }
  if (::connect(socket, ai.ai_addr, static_cast<int>(ai.ai_addrlen)) != 0) {
    const int err = WSAGetLastError();
    if (err != WSAEWOULDBLOCK) {
      ec = wsa_error(err);
      ::closesocket(socket);
      return INVALID_SOCKET;
    }
    // select, not WSAPoll: WSAPoll on Windows before 10 2004 never reports a
    // refused connect and would wait out the whole time-out.
    switch (wait_for(socket, true, waker.native(), remaining(deadline), ec)) {
      case Ready::Socket:
        break;
      case Ready::Woken:
        ec = std::make_error_code(std::errc::operation_canceled);
        ::closesocket(socket);
        return INVALID_SOCKET;
      case Ready::TimedOut:
        ec = std::make_error_code(std::errc::timed_out);
        ::closesocket(socket);
        return INVALID_SOCKET;
      case Ready::Failed:
        ::closesocket(socket);
        return INVALID_SOCKET;
    }
    int err_value = 0;
    int len = sizeof err_value;
    if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err_value), &len) != 0 ||
        err_value != 0) {
      ec = err_value != 0 ? wsa_error(err_value) : last_wsa_error();
      ::closesocket(socket);
      return INVALID_SOCKET;
    }
  }
  ec.clear();
  return socket;
}

}  // namespace

bool start_sockets() noexcept {
  // A function-local static is initialised once, and threads arriving
  // meanwhile wait for it. Never balanced by WSACleanup: that is not allowed
  // while the library unloads, and the count is the process's anyway.
  static const bool started = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

// select waits only on sockets, so the wake-up is a loopback UDP socket
// connected to itself: wake() sends it one datagram that nobody reads, which
// keeps it readable for good.
Waker::Waker() {
  if (!start_sockets()) return;
  const SOCKET socket = open_socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (socket == INVALID_SOCKET) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof address;
  const auto* as_sockaddr = reinterpret_cast<sockaddr*>(&address);
  if (::bind(socket, as_sockaddr, len) != 0 || ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &len) != 0 ||
      ::connect(socket, as_sockaddr, len) != 0 || !set_non_blocking(socket)) {
    ::closesocket(socket);
    return;
  }
  handle_ = as_handle(socket);
}

Waker::~Waker() {
  if (ok()) ::closesocket(as_socket(handle_));
}

void Waker::wake() noexcept {
  if (!ok()) return;
  const char one = 1;
  // Non-blocking: when earlier wake-ups fill the buffer, it is readable already.
  ::send(as_socket(handle_), &one, 1, 0);
}

bool Waker::woken() const noexcept { return sleep_for(milliseconds(0)); }

bool Waker::sleep_for(milliseconds timeout) const noexcept {
  const auto deadline = Clock::now() + timeout;
  if (!ok()) {
    const auto left = remaining(deadline).count();
    if (left > 0) ::Sleep(left > 0x7fffffff ? 0x7fffffffu : static_cast<DWORD>(left));
    return false;
  }
  for (;;) {
    fd_set reads;
    FD_ZERO(&reads);
    FD_SET(as_socket(handle_), &reads);
    const auto ms = remaining(deadline).count();
    const long capped = ms > INT_MAX / 2 ? INT_MAX / 2 : static_cast<long>(ms);
    timeval tv{};
    tv.tv_sec = capped / 1000;
    tv.tv_usec = (capped % 1000) * 1000;
    const int n = ::select(0, &reads, nullptr, nullptr, &tv);
    if (n > 0) return true;
    if (n == SOCKET_ERROR) return false;
    if (remaining(deadline).count() == 0) return false;
  }
}

TcpStream::~TcpStream() { close(); }

TcpStream::TcpStream(TcpStream&& other) noexcept : handle_(other.handle_), shut_down_(other.shut_down_.load()) {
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

TcpStream TcpStream::connect(std::string_view address, milliseconds timeout, const Waker& waker,
                             std::error_code& ec) {
  const auto deadline = Clock::now() + timeout;
  if (!start_sockets()) {
    ec = wsa_error(WSANOTINITIALISED);
    return {};
  }
  std::string host;
  std::string port;
  if (!detail::split_address(address, host, port)) {
    ec = std::make_error_code(std::errc::invalid_argument);
    return {};
  }
  // The W form: a host name outside ASCII reaches the resolver as the
  // UTF-8 text says, not as read in the user's ANSI code page.
  const std::wstring wide_host = win32::widen(host);
  const std::wstring wide_port = win32::widen(port);
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_NUMERICSERV;
  ADDRINFOW* found = nullptr;
  if (::GetAddrInfoW(wide_host.c_str(), wide_port.c_str(), &hints, &found) != 0 || found == nullptr) {
    ec = std::make_error_code(std::errc::host_unreachable);
    return {};
  }
  ec = std::make_error_code(std::errc::connection_refused);
  SOCKET socket = INVALID_SOCKET;
  for (const ADDRINFOW* ai = found; ai != nullptr && socket == INVALID_SOCKET; ai = ai->ai_next) {
    socket = connect_one(*ai, deadline, waker, ec);
    if (ec == std::errc::operation_canceled || ec == std::errc::timed_out) break;
  }
  ::FreeAddrInfoW(found);
  if (socket == INVALID_SOCKET) return {};
  return TcpStream(as_handle(socket));
}

void TcpStream::set_no_delay() noexcept {
  if (!is_open()) return;
  const BOOL on = TRUE;
  ::setsockopt(as_socket(handle_), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

void TcpStream::set_send_buffer_size(int bytes) noexcept {
  if (!is_open()) return;
  ::setsockopt(as_socket(handle_), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&bytes), sizeof bytes);
}

std::error_code TcpStream::send_all(std::string_view bytes, const Waker& waker) noexcept {
  if (!is_open()) return std::make_error_code(std::errc::bad_file_descriptor);
  const SOCKET socket = as_socket(handle_);
  while (!bytes.empty()) {
    if (shut_down_.load()) return wsa_error(WSAESHUTDOWN);
    const int chunk = bytes.size() > INT_MAX ? INT_MAX : static_cast<int>(bytes.size());
    const int n = ::send(socket, bytes.data(), chunk, 0);
    if (n == SOCKET_ERROR) {
      const int err = WSAGetLastError();
      if (err == WSAEINTR) continue;
      if (err != WSAEWOULDBLOCK) return wsa_error(err);
      // The peer is not reading: wait for room, for the waker, or (a slice
      // at a time) for shutdown().
      std::error_code ec;
      switch (wait_for(socket, true, waker.native(), kShutdownSlice, ec)) {
        case Ready::Woken:
          return std::make_error_code(std::errc::operation_canceled);
        case Ready::Failed:
          return ec;
        case Ready::TimedOut:
        case Ready::Socket:
          break;
      }
      continue;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::size_t TcpStream::read_some(std::span<char> buffer, const Waker& waker, std::error_code& ec) noexcept {
  ec.clear();
  if (!is_open()) {
    ec = std::make_error_code(std::errc::bad_file_descriptor);
    return 0;
  }
  const SOCKET socket = as_socket(handle_);
  for (;;) {
    switch (wait_for(socket, false, waker.native(), kShutdownSlice, ec)) {
      case Ready::Woken:
        ec = std::make_error_code(std::errc::operation_canceled);
        return 0;
      case Ready::Failed:
        return 0;
      case Ready::TimedOut:
        // Shut down meanwhile: the end of the stream, as on POSIX.
        if (shut_down_.load()) return 0;
        continue;
      case Ready::Socket:
        break;
    }
    const int size = buffer.size() > INT_MAX ? INT_MAX : static_cast<int>(buffer.size());
    const int got = ::recv(socket, buffer.data(), size, 0);
    if (got == SOCKET_ERROR) {
      const int err = WSAGetLastError();
      if (err == WSAEINTR || err == WSAEWOULDBLOCK) continue;
      // A shutdown of our own reads as the end of the stream, as on POSIX.
      if (err == WSAESHUTDOWN) return 0;
      ec = wsa_error(err);
      return 0;
    }
    return static_cast<std::size_t>(got);
  }
}

void TcpStream::shutdown() noexcept {
  shut_down_.store(true);
  if (is_open()) ::shutdown(as_socket(handle_), SD_BOTH);
}

void TcpStream::close() noexcept {
  if (is_open()) ::closesocket(as_socket(handle_));
  handle_ = Waker::kNoHandle;
}

}  // namespace platform
