// The harness on Windows: the service runs as a child process with its
// standard error and output on pipes; clients are Winsock sockets.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>
#include <stdexcept>
#include <thread>
#include <utility>

#include "harness.hpp"
#include "harness_detail.hpp"
#include "platform/env.hpp"
#include "platform/socket.hpp"
#include "platform/utf8.hpp"
#include "platform/wide.hpp"

namespace service_e2e {

namespace {

HANDLE as_handle(Native value) { return reinterpret_cast<HANDLE>(value); }
SOCKET as_socket(Native value) { return static_cast<SOCKET>(value); }
constexpr Native kNone = -1;

void start_winsock() {
  if (!platform::start_sockets()) throw std::runtime_error("WSAStartup");
}

// Bytes waiting in a pipe, without blocking; -1 when the writer has gone and
// nothing is left.
long pipe_available(HANDLE pipe) {
  DWORD available = 0;
  if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return -1;
  return static_cast<long>(available);
}

// Waits up to the deadline until the socket has something to read (or its
// end); false on time-out.
bool wait_readable(SOCKET s, std::chrono::steady_clock::time_point deadline) {
  WSAPOLLFD p{};
  p.fd = s;
  p.events = POLLRDNORM;
  return WSAPoll(&p, 1, ms_left(deadline)) > 0;
}

// Text for the OS. Valid UTF-8 goes through the conversion layer; other text
// keeps its ASCII bytes and turns every other byte into the lone surrogate
// U+DC80..U+DCFF, so that a test can give the service a value that is not
// valid Unicode, as bytes that are not UTF-8 are on POSIX.
std::wstring os_text(std::string_view text) {
  if (platform::is_valid_utf8(text)) return platform::win32::widen(text);
  std::wstring out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    out += byte < 0x80 ? static_cast<wchar_t>(byte) : static_cast<wchar_t>(0xDC00 + byte);
  }
  return out;
}

// Quotes one command-line argument the way the C runtime splits them.
std::wstring quoted(const std::wstring& arg) {
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

}  // namespace

std::uint16_t free_port() {
  start_winsock();
  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("bind");
  int len = sizeof addr;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  ::closesocket(s);
  return ntohs(addr.sin_port);
}

ServiceProcess::ServiceProcess(std::vector<std::string> args, std::optional<std::string> env_bind, int /*max_files*/,
                               std::uint64_t /*max_address_bytes*/) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE err_read = nullptr, err_write = nullptr, out_read = nullptr, out_write = nullptr;
  // Tests read the console only when they expect a line, while the service
  // may write long ones (names of 20 KB) before answering on its socket: the
  // pipe must hold them, as a POSIX pipe's 64 KiB do, or both sides wait.
  constexpr DWORD kPipeBytes = 1u << 20;
  if (!CreatePipe(&err_read, &err_write, &inherit, kPipeBytes) ||
      !CreatePipe(&out_read, &out_write, &inherit, kPipeBytes)) {
    throw std::runtime_error("CreatePipe");
  }
  // Only the child's ends are inherited.
  SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);

  const std::wstring program = platform::win32::widen(OSTREL_AUDIO_SERVICE_PATH);
  std::wstring command = quoted(program);
  for (const auto& a : args) command += L" " + quoted(platform::win32::widen(a));

  // The child inherits our environment: set the variable around the start.
  const auto previous = platform::env_var("OSTREL_AUDIO_SERVICE_BIND");
  if (env_bind) SetEnvironmentVariableW(L"OSTREL_AUDIO_SERVICE_BIND", os_text(*env_bind).c_str());
  else platform::unset_env_var("OSTREL_AUDIO_SERVICE_BIND");

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = out_write;
  startup.hStdError = err_write;
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                      &startup, &process);
  if (previous) platform::set_env_var("OSTREL_AUDIO_SERVICE_BIND", *previous);
  else platform::unset_env_var("OSTREL_AUDIO_SERVICE_BIND");
  CloseHandle(err_write);
  CloseHandle(out_write);
  if (!started) {
    CloseHandle(err_read);
    CloseHandle(out_read);
    throw std::runtime_error("CreateProcessW");
  }
  CloseHandle(process.hThread);
  pid_ = reinterpret_cast<Native>(process.hProcess);
  err_fd_ = reinterpret_cast<Native>(err_read);
  out_fd_ = reinterpret_cast<Native>(out_read);
}

ServiceProcess::ServiceProcess(ServiceProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, kNone)),
      err_fd_(std::exchange(other.err_fd_, kNone)),
      out_fd_(std::exchange(other.out_fd_, kNone)),
      port_(other.port_),
      err_buffer_(std::move(other.err_buffer_)) {}

ServiceProcess::~ServiceProcess() {
  if (pid_ != kNone) {
    TerminateProcess(as_handle(pid_), 137);
    WaitForSingleObject(as_handle(pid_), 10000);
    CloseHandle(as_handle(pid_));
  }
  if (err_fd_ != kNone) CloseHandle(as_handle(err_fd_));
  if (out_fd_ != kNone) CloseHandle(as_handle(out_fd_));
}

std::optional<std::string> ServiceProcess::console_line(Ms timeout) {
  const auto deadline = deadline_after(timeout);
  for (;;) {
    if (auto line = take_line(err_buffer_)) return line;
    const long available = pipe_available(as_handle(err_fd_));
    if (available < 0) return std::nullopt;
    if (available == 0) {
      if (ms_left(deadline) == 0) return std::nullopt;
      std::this_thread::sleep_for(5ms);
      continue;
    }
    char buf[4096];
    DWORD n = 0;
    if (!ReadFile(as_handle(err_fd_), buf, sizeof buf, &n, nullptr) || n == 0) return std::nullopt;
    // The C runtime of the child may write "\r\n" for a text-mode line end.
    for (DWORD i = 0; i < n; ++i) {
      if (buf[i] != '\r') err_buffer_ += buf[i];
    }
  }
}

std::optional<int> ServiceProcess::wait_exit(Ms timeout) {
  if (WaitForSingleObject(as_handle(pid_), static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) return std::nullopt;
  DWORD code = 0;
  GetExitCodeProcess(as_handle(pid_), &code);
  CloseHandle(as_handle(pid_));
  pid_ = kNone;
  return static_cast<int>(code);
}

std::string ServiceProcess::drain_stdout() {
  std::string out;
  while (pipe_available(as_handle(out_fd_)) > 0) {
    char buf[4096];
    DWORD n = 0;
    if (!ReadFile(as_handle(out_fd_), buf, sizeof buf, &n, nullptr) || n == 0) break;
    out.append(buf, n);
  }
  return out;
}

Client::Client(std::uint16_t port) {
  start_winsock();
  const SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) throw std::runtime_error("socket");
  fd_ = static_cast<Native>(s);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("connect");
}

Client::Client(Client&& other) noexcept : fd_(std::exchange(other.fd_, kNone)), buffer_(std::move(other.buffer_)) {}

Client::~Client() {
  if (fd_ != kNone) ::closesocket(as_socket(fd_));
}

void Client::send_raw(const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size() - sent, 1 << 20));
    const int n = ::send(as_socket(fd_), bytes.data() + sent, chunk, 0);
    if (n <= 0) return;  // the service closed the connection; the test checks what it expects
    sent += static_cast<std::size_t>(n);
  }
}

std::optional<std::string> Client::read_line(Ms timeout) {
  const auto deadline = deadline_after(timeout);
  for (;;) {
    if (auto line = take_line(buffer_)) return line;
    if (!wait_readable(as_socket(fd_), deadline)) return std::nullopt;
    char buf[65536];
    const int n = ::recv(as_socket(fd_), buf, sizeof buf, 0);
    if (n <= 0) return std::nullopt;
    buffer_.append(buf, static_cast<std::size_t>(n));
  }
}

bool Client::closed_by_peer(Ms timeout) {
  const auto deadline = deadline_after(timeout);
  for (;;) {
    if (!wait_readable(as_socket(fd_), deadline)) return false;
    char buf[65536];
    const int n = ::recv(as_socket(fd_), buf, sizeof buf, 0);
    if (n <= 0) return true;
  }
}

void Client::shutdown_write() { ::shutdown(as_socket(fd_), SD_SEND); }

void Client::kill() {
  linger l{1, 0};
  ::setsockopt(as_socket(fd_), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
  ::closesocket(as_socket(fd_));
  fd_ = kNone;
}

}  // namespace service_e2e
