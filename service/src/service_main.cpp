#include "ostrel_service/service_main.hpp"

#include <charconv>
#include <new>
#include <thread>

#include <asio.hpp>
#include <fmt/format.h>

#include "ostrel_service/connection.hpp"
#include "ostrel_service/console.hpp"
#include "ostrel_service/socket_handles.hpp"
#include "ostrel_service/state.hpp"
#include "platform/env.hpp"

namespace ostrel_service {

namespace {

using asio::ip::tcp;

// Splits "host:port", "[v6]:port" or "name:port" at the last colon.
bool split_address(std::string_view text, std::string& host, std::string& port) {
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string_view h = text.substr(0, colon);
  const std::string_view p = text.substr(colon + 1);
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  std::uint16_t number;
  const auto res = std::from_chars(p.data(), p.data() + p.size(), number);
  if (p.empty() || res.ec != std::errc() || res.ptr != p.data() + p.size()) return false;
  host.assign(h);
  port.assign(p);
  return true;
}

// Binds the first resolved address that is a loopback address. The service
// has no authentication and its clients' abilities can read files, so it
// refuses to listen where another machine could reach it.
std::optional<tcp::acceptor> bind_listener(asio::io_context& io, const std::string& address, std::string& failure) {
  std::string host, port;
  if (!split_address(address, host, port)) {
    failure = "invalid socket address";
    return std::nullopt;
  }
  tcp::resolver resolver(io);
  std::error_code ec;
  const auto results = resolver.resolve(host, port, tcp::resolver::numeric_service, ec);
  if (ec) {
    failure = ec.message();
    return std::nullopt;
  }
  failure = "could not resolve to any addresses";
  for (const auto& entry : results) {
    const tcp::endpoint endpoint = entry.endpoint();
    if (!endpoint.address().is_loopback()) {
      failure = fmt::format("{} is not a loopback address; the service only listens on loopback",
                            endpoint.address().to_string());
      continue;
    }
    tcp::acceptor acceptor(io);
    if (acceptor.open(endpoint.protocol(), ec)) {
      failure = ec.message();
      continue;
    }
    set_no_inherit(acceptor);
#ifndef _WIN32
    // Lets a restarted service bind while old connections linger in
    // TIME_WAIT (on Windows this option would allow port stealing).
    acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
#endif
    if (acceptor.bind(endpoint, ec) || acceptor.listen(LISTEN_BACKLOG, ec)) {
      failure = ec.message();
      continue;
    }
    return acceptor;
  }
  return std::nullopt;
}

// Errors that mean the process ran out of something (descriptors, memory):
// retrying at once would only spin.
bool is_resource_error(const std::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
         ec == std::errc::too_many_files_open_in_system;
}

// Accepts one connection and starts its thread.
void accept_one(asio::io_context& io, tcp::acceptor& acceptor, const std::shared_ptr<ServiceState>& state) {
  tcp::socket socket(io);
  std::error_code ec;
  acceptor.accept(socket, ec);
  if (ec) {
    console_line("accept failed: " + ec.message());
    if (is_resource_error(ec)) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return;
  }
  try {
    std::thread(serve_connection, std::move(socket), state).detach();
  } catch (const std::system_error& e) {
    // The socket was handed to the thread object and is closed with it.
    console_line(fmt::format("could not start connection thread: {}", e.what()));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

[[noreturn]] void accept_loop(asio::io_context& io, tcp::acceptor& acceptor, const std::shared_ptr<ServiceState>& state) {
  for (;;) {
    try {
      accept_one(io, acceptor, state);
    } catch (const std::bad_alloc&) {
      // Out of memory refuses one connection (or loses one console line);
      // the listener stays and the loop goes on after a breath.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}

}  // namespace

std::string choose_address(int argc, char** argv) {
  if (argc > 1) return argv[1];
  // Not valid Unicode (bytes that are not UTF-8 on POSIX, an unpaired
  // surrogate in Windows' UTF-16) counts as not set.
  if (auto value = platform::env_var_utf8("OSTREL_AUDIO_SERVICE_BIND")) return *value;
  return std::string(DEFAULT_SERVICE_ADDR);
}

int service_main(int argc, char** argv) {
  ignore_broken_pipe_signal();
  if (!start_sockets()) {
    console_line("could not start the socket library");
    return 1;
  }
  const std::string address = choose_address(argc, argv);
  auto state = std::make_shared<ServiceState>();
  try {
    std::thread(stale_sweeper, state).detach();
  } catch (const std::system_error& e) {
    console_line(fmt::format("could not start sweeper: {}", e.what()));
    return 1;
  }

  asio::io_context io;
  std::string failure;
  auto acceptor = bind_listener(io, address, failure);
  if (!acceptor) {
    console_line(fmt::format("ostrel-audio-service: could not bind {}: {}", console_name(address), failure));
    return 1;
  }
  console_line("ostrel-audio-service listening on " + console_name(address));
  accept_loop(io, *acceptor, state);
}

}  // namespace ostrel_service
