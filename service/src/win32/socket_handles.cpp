#include "ostrel_service/socket_handles.hpp"

#include <winsock2.h>
#include <windows.h>

#include <mutex>

namespace ostrel_service {

std::error_code duplicate_socket(asio::ip::tcp::socket& source, asio::ip::tcp::socket& duplicate) {
  // WSADuplicateSocketW describes the socket for a process; naming our own
  // makes a second, independent handle on the same connection, kept out of
  // child processes by WSA_FLAG_NO_HANDLE_INHERIT.
  WSAPROTOCOL_INFOW info{};
  if (WSADuplicateSocketW(source.native_handle(), GetCurrentProcessId(), &info) != 0) {
    return {WSAGetLastError(), std::system_category()};
  }
  SOCKET handle = WSASocketW(FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, &info, 0,
                             WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (handle == INVALID_SOCKET) return {WSAGetLastError(), std::system_category()};
  std::error_code ec;
  const auto protocol = source.local_endpoint(ec).protocol();
  if (!ec) duplicate.assign(protocol, handle, ec);
  if (ec) closesocket(handle);
  return ec;
}

void set_no_inherit(asio::ip::tcp::acceptor& acceptor) {
  const SOCKET socket = acceptor.native_handle();
  SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
}

void ignore_broken_pipe_signal() {}

bool start_sockets() {
  static std::once_flag once;
  static bool started = false;
  std::call_once(once, [] {
    WSADATA data{};
    // Never balanced by WSACleanup: the service keeps its sockets until the
    // process ends.
    started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  });
  return started;
}

}  // namespace ostrel_service
