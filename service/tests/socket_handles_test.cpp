// The socket calls that differ per platform (Winsock on Windows).
#include "ostrel_service/socket_handles.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "ostrel_service/connection.hpp"
#include "ostrel_service/state.hpp"

namespace {

using asio::ip::tcp;

// The socket library starts once, before any Asio object exists, and a
// second start is the same answer.
TEST(SocketHandles, SocketsStartOnceAndLoopbackListens) {
  ASSERT_TRUE(ostrel_service::start_sockets());
  EXPECT_TRUE(ostrel_service::start_sockets());
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  ostrel_service::set_no_inherit(acceptor);
  EXPECT_TRUE(acceptor.is_open());
  EXPECT_NE(acceptor.local_endpoint().port(), 0);
}

// A connection's reader and writer share the accepted socket: replies to
// lines already read still go out after the peer has ended its sending side,
// and the connection closes once both have let go of it.
TEST(SocketHandles, ReaderAndWriterShareTheSocketUntilBothAreDone) {
  ASSERT_TRUE(ostrel_service::start_sockets());
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  tcp::socket client(io);
  client.connect(acceptor.local_endpoint());
  tcp::socket served(io);
  acceptor.accept(served);
  auto state = std::make_shared<ostrel_service::ServiceState>();
  std::thread connection(ostrel_service::serve_connection, std::move(served), state);

  asio::write(client, asio::buffer(std::string("{\"cmd\":\"snapshot\"}\nnot json\n")));
  client.shutdown(tcp::socket::shutdown_send);
  std::string received;
  std::error_code ec;
  asio::read(client, asio::dynamic_buffer(received), ec);
  EXPECT_EQ(ec, asio::error::eof);
  EXPECT_EQ(received,
            "{\"reply\":\"snapshot\",\"instances\":[],\"mix\":null}\n"
            "{\"reply\":\"error\",\"message\":\"unparseable frame\"}\n");
  connection.join();
}

}  // namespace
