#pragma once

// Runs the real service program and talks to it like a room client would,
// over loopback only: processes, pipes and sockets with deadlines so that no
// test can hang (harness_posix.cpp, harness_win32.cpp).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace service_e2e {

using namespace std::chrono_literals;
using Ms = std::chrono::milliseconds;

// A descriptor on POSIX; a HANDLE or SOCKET on Windows.
#ifdef _WIN32
using Native = std::intptr_t;
#else
using Native = int;
#endif

// A loopback port that was free a moment ago.
std::uint16_t free_port();

class ServiceProcess {
 public:
  // Starts the program with `args` (none: no argument at all) and, when
  // `env_bind` is given, OSTREL_AUDIO_SERVICE_BIND set to it.
  // `max_files`, when not 0, limits the process's open descriptors, and
  // `max_address_bytes` its address space (POSIX only: Windows has no such
  // limits).
  ServiceProcess(std::vector<std::string> args, std::optional<std::string> env_bind = std::nullopt,
                 int max_files = 0, std::uint64_t max_address_bytes = 0);
  // Starts it on a free loopback port and waits for its listening line.
  static ServiceProcess on_free_port(int max_files = 0, std::uint64_t max_address_bytes = 0);
  ~ServiceProcess();
  ServiceProcess(ServiceProcess&& other) noexcept;
  ServiceProcess(const ServiceProcess&) = delete;

  std::uint16_t port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  // The next line on standard error, or nothing after `timeout`.
  std::optional<std::string> console_line(Ms timeout = 5s);
  // The exit code once the process has ended, or nothing after `timeout`.
  std::optional<int> wait_exit(Ms timeout = 5s);
  // Bytes written on standard output so far (the service writes none).
  std::string drain_stdout();

  int pid() const { return static_cast<int>(pid_); }

 private:
  ServiceProcess() = default;
  Native pid_ = -1;  // the process handle on Windows
  Native err_fd_ = -1;
  Native out_fd_ = -1;
  std::uint16_t port_ = 0;
  std::string err_buffer_;
};

class Client {
 public:
  explicit Client(std::uint16_t port);
  ~Client();
  Client(Client&& other) noexcept;
  Client(const Client&) = delete;

  void send_raw(const std::string& bytes);
  void send_line(const std::string& line) { send_raw(line + "\n"); }
  // The next line from the service without its "\n", or nothing after `timeout`
  // or at the end of the stream.
  std::optional<std::string> read_line(Ms timeout = 5s);
  // True when the service closed the connection within `timeout` (lines still
  // queued before the end are read and dropped).
  bool closed_by_peer(Ms timeout = 5s);
  void shutdown_write();
  // Closes with a reset, as a killed process would leave it.
  void kill();

 private:
  Native fd_ = -1;
  std::string buffer_;
};

// Reads and returns one line, failing the test when none comes.
std::string line_or_fail(Client& client, Ms timeout = 5s);

// A client that has registered `name` with `abilities` (a JSON list); the
// test fails when the service does not confirm it.
Client registered_client(std::uint16_t port, const std::string& name, const std::string& abilities);

// The instance names the room lists now, asked on a connection of its own.
std::vector<std::string> listed_instances(std::uint16_t port);

// The id the service put on a forwarded invoke line.
std::string forwarded_id(const std::string& line);

}  // namespace service_e2e
