#include "ostrel_service/socket_handles.hpp"

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace ostrel_service {

std::error_code duplicate_socket(asio::ip::tcp::socket& source, asio::ip::tcp::socket& duplicate) {
  const int fd = ::fcntl(source.native_handle(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return {errno, std::system_category()};
  std::error_code ec;
  const auto protocol = source.local_endpoint(ec).protocol();
  if (ec) {
    ::close(fd);
    return ec;
  }
  duplicate.assign(protocol, fd, ec);
  if (ec) ::close(fd);
  return ec;
}

void set_no_inherit(asio::ip::tcp::acceptor& acceptor) {
  const int fd = acceptor.native_handle();
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

void ignore_broken_pipe_signal() { std::signal(SIGPIPE, SIG_IGN); }

bool start_sockets() { return true; }

}  // namespace ostrel_service
