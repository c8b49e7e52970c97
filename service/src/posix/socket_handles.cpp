/*
 * POSIX socket helpers: marks listener and connection descriptors close-on-exec so child processes
 * do not inherit them, shuts connections down both ways ignoring errors, reads the kernel's count
 * of bytes the peer acknowledged, and ignores SIGPIPE.
 */
#include "ostrel_service/socket_handles.hpp"

#include <csignal>
#include <fcntl.h>

#include "tcp_counts.hpp"

namespace ostrel_service {

namespace {

void set_close_on_exec(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  // Flags that cannot be read are left untouched.
  if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

}  // namespace

void set_no_inherit(asio::ip::tcp::acceptor& acceptor) { set_close_on_exec(acceptor.native_handle()); }

void set_no_inherit(asio::ip::tcp::socket& socket) { set_close_on_exec(socket.native_handle()); }

void end_connection(asio::ip::tcp::socket& socket) noexcept {
  std::error_code ignored;
  socket.shutdown(asio::socket_base::shutdown_both, ignored);
}

std::optional<std::uint64_t> bytes_taken_by_peer(asio::ip::tcp::socket& socket) noexcept {
  return tcp_bytes_acked(socket.native_handle());
}

void ignore_broken_pipe_signal() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace ostrel_service
