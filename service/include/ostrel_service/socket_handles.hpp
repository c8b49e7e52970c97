#pragma once

// The few socket operations standalone Asio has no portable call for, in
// src/posix and src/win32 (WSADuplicateSocket, handle inheritance flags).

#include <asio.hpp>
#include <system_error>

namespace ostrel_service {

// A second handle on the same connection, not inherited by child processes.
std::error_code duplicate_socket(asio::ip::tcp::socket& source, asio::ip::tcp::socket& duplicate);

// Keeps a listening socket out of child processes.
void set_no_inherit(asio::ip::tcp::acceptor& acceptor);

// A write to a closed connection must fail, not kill the process. Windows
// has no such signal.
void ignore_broken_pipe_signal();

// Starts the socket library once per process (WSAStartup 2.2 on Windows;
// nothing to do on POSIX). False when it cannot be started; later calls
// return the first call's answer.
bool start_sockets();

}  // namespace ostrel_service
