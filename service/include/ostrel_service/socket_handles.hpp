#pragma once

// The few socket operations standalone Asio has no portable call for. POSIX
// here; a Win32 version (WSADuplicateSocket, handle inheritance flags) sits
// beside it when the service is built for Windows.

#include <asio.hpp>
#include <system_error>

namespace ostrel_service {

// A second handle on the same connection, not inherited by child processes.
std::error_code duplicate_socket(asio::ip::tcp::socket& source, asio::ip::tcp::socket& duplicate);

// Keeps a listening socket out of child processes.
void set_no_inherit(asio::ip::tcp::acceptor& acceptor);

// A write to a closed connection must fail, not kill the process.
void ignore_broken_pipe_signal();

}  // namespace ostrel_service
