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

void ignore_broken_pipe_signal() {}

}  // namespace ostrel_service
