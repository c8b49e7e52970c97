#pragma once

#include <memory>

#include <asio.hpp>

#include "ostrel_service/state.hpp"

namespace ostrel_service {

// Body of a connection's reader thread: starts the writer, reads and handles
// lines until the input ends, cleans up the registry and waits for the writer.
void serve_connection(asio::ip::tcp::socket socket, std::shared_ptr<ServiceState> state);

}  // namespace ostrel_service
