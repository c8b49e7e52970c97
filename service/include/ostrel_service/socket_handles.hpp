#pragma once

// The few socket operations standalone Asio has no portable call for, in
// src/posix and src/win32 (handle inheritance flags, the SIGPIPE question,
// ending a connection that other threads are blocked on).

#include <asio.hpp>

#include "platform/socket.hpp"

namespace ostrel_service {

// Keeps a listening or an accepted socket out of child processes.
void set_no_inherit(asio::ip::tcp::acceptor& acceptor);
void set_no_inherit(asio::ip::tcp::socket& socket);

// Ends a connection whose blocking read and write may be under way in other
// threads: both return with an error, and later ones fail at once. A shutdown
// does that on POSIX. Winsock lets a pending send finish before it shuts the
// sending side, so a send blocked on a peer that does not read would wait
// for that peer for good; there the pending calls are cancelled too. The
// socket stays open: its holders close it.
void end_connection(asio::ip::tcp::socket& socket) noexcept;

// A write to a closed connection must fail, not kill the process. Windows
// has no such signal.
void ignore_broken_pipe_signal();

// Starts the socket library once per process (WSAStartup 2.2 on Windows;
// nothing to do on POSIX). False when it cannot be started; later calls
// return the first call's answer.
inline bool start_sockets() { return platform::start_sockets(); }

}  // namespace ostrel_service
