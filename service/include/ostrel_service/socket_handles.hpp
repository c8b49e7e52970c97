#pragma once

// The few socket operations standalone Asio has no portable call for, in
// src/posix and src/win32 (handle inheritance flags, the SIGPIPE question).

#include <asio.hpp>

#include "platform/socket.hpp"

namespace ostrel_service {

// Keeps a listening or an accepted socket out of child processes.
void set_no_inherit(asio::ip::tcp::acceptor& acceptor);
void set_no_inherit(asio::ip::tcp::socket& socket);

// A write to a closed connection must fail, not kill the process. Windows
// has no such signal.
void ignore_broken_pipe_signal();

// Starts the socket library once per process (WSAStartup 2.2 on Windows;
// nothing to do on POSIX). False when it cannot be started; later calls
// return the first call's answer.
inline bool start_sockets() { return platform::start_sockets(); }

}  // namespace ostrel_service
