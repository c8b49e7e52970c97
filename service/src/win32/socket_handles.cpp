#include "ostrel_service/socket_handles.hpp"

#include <winsock2.h>
#include <windows.h>

namespace ostrel_service {

namespace {

void clear_inherit_flag(SOCKET socket) { SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0); }

}  // namespace

void set_no_inherit(asio::ip::tcp::acceptor& acceptor) { clear_inherit_flag(acceptor.native_handle()); }

void set_no_inherit(asio::ip::tcp::socket& socket) { clear_inherit_flag(socket.native_handle()); }

void end_connection(asio::ip::tcp::socket& socket) noexcept {
  std::error_code ignored;
  socket.shutdown(asio::socket_base::shutdown_both, ignored);
  // Synchronous calls included, from whichever thread made them.
  const SOCKET handle = socket.native_handle();
  CancelIoEx(reinterpret_cast<HANDLE>(handle), nullptr);
}

std::optional<std::uint64_t> bytes_taken_by_peer(asio::ip::tcp::socket&) noexcept {
  // Wine has no SIO_TCP_INFO (WSAIoctl fails with WSAEOPNOTSUPP). The
  // writer's pieces are small enough that a blocked send returns within
  // about 130 KB taken by the peer, which shows a reader of 100 KB/s in time.
  return std::nullopt;
}

void ignore_broken_pipe_signal() {}

}  // namespace ostrel_service
