#pragma once

// The few socket operations standalone Asio has no portable call for, in
// src/posix and src/win32 (handle inheritance flags, the SIGPIPE question,
// ending a connection that other threads are blocked on, what the peer has
// taken of our output).

#include <cstdint>
#include <optional>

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

// How many bytes the peer has taken so far of what was written to `socket`,
// by the OS's own count (it only grows); nothing where the OS does not say.
// A writer blocked in a send learns of the peer's reading only once much of
// the socket's buffer has drained; this count shows it as it happens. Linux
// counts the bytes the peer acknowledged. On Windows nothing is read: Winsock
// has such a count (SIO_TCP_INFO) but Wine, which runs our Windows tests,
// does not, and the writer's small pieces show the peer's reading there.
std::optional<std::uint64_t> bytes_taken_by_peer(asio::ip::tcp::socket& socket) noexcept;

// A write to a closed connection must fail, not kill the process. Windows
// has no such signal.
void ignore_broken_pipe_signal();

// Starts the socket library once per process (WSAStartup 2.2 on Windows;
// nothing to do on POSIX). False when it cannot be started; later calls
// return the first call's answer.
inline bool start_sockets() { return platform::start_sockets(); }

}  // namespace ostrel_service
