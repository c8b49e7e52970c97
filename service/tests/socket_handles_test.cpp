// The socket calls that differ per platform (Winsock on Windows).
#include "ostrel_service/socket_handles.hpp"

#include <gtest/gtest.h>

#include <string>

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

// A duplicate is a second, independent handle on the same connection: it
// still reads and writes after the original handle is closed.
TEST(SocketHandles, DuplicateOutlivesTheOriginalHandle) {
  ASSERT_TRUE(ostrel_service::start_sockets());
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  tcp::socket client(io);
  client.connect(acceptor.local_endpoint());
  tcp::socket served(io);
  acceptor.accept(served);

  tcp::socket duplicate(io);
  const std::error_code ec = ostrel_service::duplicate_socket(served, duplicate);
  ASSERT_FALSE(ec) << ec.message();
  ASSERT_TRUE(duplicate.is_open());
  served.close();

  asio::write(duplicate, asio::buffer(std::string("pong\n")));
  std::string received(5, '\0');
  asio::read(client, asio::buffer(received));
  EXPECT_EQ(received, "pong\n");
  asio::write(client, asio::buffer(std::string("ping\n")));
  std::string echoed(5, '\0');
  asio::read(duplicate, asio::buffer(echoed));
  EXPECT_EQ(echoed, "ping\n");
}

}  // namespace
