#pragma once

// The little TCP the room client needs, with every wait bounded or wakeable:
// a connect with a time-out, whole-message sends that never raise SIGPIPE,
// reads and sends that a Waker interrupts, and shutdown from another thread. Sockets
// are never inherited by child processes. The OS calls live in one file per
// platform (POSIX descriptors, Winsock sockets).

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace platform {

// Starts the OS's socket library once per process (Winsock 2.2 on Windows,
// never cleaned up: a host may still hold our sockets' kernel objects while
// it unloads us; nothing to do on POSIX). Safe from any number of threads at
// once; false when it cannot be started, and every later call says the same.
// Waker and TcpStream call it themselves.
bool start_sockets() noexcept;

// A level-triggered wake-up: once woken it stays woken, and every wait that
// takes it (connect, read, send, sleep) returns at once from then on.
class Waker {
 public:
  Waker();
  ~Waker();
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;

  // False when the OS gave no handle; waits then fall back to their
  // time-outs and reads cannot be woken (the owner should not start).
  bool ok() const noexcept { return handle_ != kNoHandle; }
  void wake() noexcept;
  bool woken() const noexcept;
  // Sleeps up to `timeout`; true when woken (at once or meanwhile).
  bool sleep_for(std::chrono::milliseconds timeout) const noexcept;

  // An eventfd on POSIX; on Windows a socket (what select can wait on).
  std::intptr_t native() const noexcept { return handle_; }

  // -1 is "none" on both platforms (INVALID_SOCKET is all ones).
  static constexpr std::intptr_t kNoHandle = -1;

 private:
  std::intptr_t handle_ = kNoHandle;
};

class TcpStream {
 public:
  TcpStream() = default;
  ~TcpStream();
  TcpStream(TcpStream&& other) noexcept;
  TcpStream& operator=(TcpStream&& other) noexcept;
  TcpStream(const TcpStream&) = delete;
  TcpStream& operator=(const TcpStream&) = delete;

  // `address` is "host:port" (a name or a numeric address; IPv6 in
  // brackets). Every resolved address is tried in order until one accepts;
  // the whole attempt gives up after `timeout` or when `waker` is woken
  // (std::errc::operation_canceled).
  static TcpStream connect(std::string_view address, std::chrono::milliseconds timeout, const Waker& waker,
                           std::error_code& ec);

  bool is_open() const noexcept { return handle_ != Waker::kNoHandle; }
  void set_no_delay() noexcept;
  // Asks the OS for a send buffer of about `bytes` (it may round or double
  // it); a failure is ignored.
  void set_send_buffer_size(int bytes) noexcept;

  // Writes every byte; a peer that went away gives an error, never a signal.
  // While the peer reads nothing it waits for room in the socket's buffer,
  // until `waker` is woken (error operation_canceled) or shutdown() is
  // called; bytes already written stay written.
  std::error_code send_all(std::string_view bytes, const Waker& waker) noexcept;

  // Blocks until bytes arrive (returns their count), the stream ends
  // (returns 0), a read fails or `waker` is woken (error operation_canceled).
  std::size_t read_some(std::span<char> buffer, const Waker& waker, std::error_code& ec) noexcept;

  // Ends both directions; a read or write blocked in another thread returns.
  void shutdown() noexcept;
  void close() noexcept;

 private:
  explicit TcpStream(std::intptr_t handle) : handle_(handle) {}
  // A descriptor on POSIX, a SOCKET on Windows.
  std::intptr_t handle_ = Waker::kNoHandle;
  // Set by shutdown(): Winsock does not promise that shutting a socket down
  // wakes a wait on it in another thread, so the Windows waits look at this.
  std::atomic<bool> shut_down_{false};
};

}  // namespace platform
