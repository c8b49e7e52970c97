// The room client against a small fake service: a loopback socket this test
// owns, so that it can see and do what the real service hides (the exact
// Register line, dropped connections, a connect that never completes, an
// endless line). Every wait is bounded.

#include "service_proto/client.hpp"
#include "platform/testing/eventually.hpp"
#include "platform/testing/timed_reset.hpp"
#include "platform/testing/wait_readable.hpp"

#include <asio.hpp>
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/env.hpp"
#include "platform/socket.hpp"
#include "service_proto/coding.hpp"
#include "service_proto/framing.hpp"

namespace sp = service_proto;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using asio::ip::tcp;

namespace {

using platform::testing::eventually;
using platform::testing::wait_readable;

class FakeConnection {
 public:
  explicit FakeConnection(tcp::socket socket) : socket_(std::move(socket)) {}

  void send(const std::string& bytes) {
    std::error_code ignored;
    asio::write(socket_, asio::buffer(bytes), ignored);
  }
  // The next line, or nothing at the end of the stream or after `timeout`.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout = 3000ms) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      if (const auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      if (!fill(deadline)) return std::nullopt;
    }
  }
  // The next line that starts with `prefix` (others are skipped).
  std::optional<std::string> line_starting(std::string_view prefix, std::chrono::milliseconds timeout = 3000ms) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      auto line = read_line(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
      if (!line) return std::nullopt;
      if (line->rfind(prefix, 0) == 0) return line;
    }
    return std::nullopt;
  }
  // True once `text` has arrived within `timeout`, read or still queued: it
  // only peeks at the socket, so what is queued keeps the client's side full.
  bool holds(std::string_view text, std::chrono::milliseconds timeout = 5000ms) {
    const auto deadline = Clock::now() + timeout;
    std::vector<char> queued(1 << 20);
    for (;;) {
      std::string seen = buffer_;
      if (wait_readable(socket_.native_handle(), 0ms)) {
        std::error_code ec;
        const std::size_t n = socket_.receive(asio::buffer(queued), tcp::socket::message_peek, ec);
        if (!ec) seen.append(queued.data(), n);
      }
      if (seen.find(text) != std::string::npos) return true;
      if (Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
  }
  // True when the peer closed the connection within `timeout`.
  bool closed_by_peer(std::chrono::milliseconds timeout = 3000ms) {
    const auto deadline = Clock::now() + timeout;
    while (fill(deadline)) buffer_.clear();
    return eof_;
  }
  void close() {
    std::error_code ignored;
    socket_.close(ignored);
  }

 private:
  bool fill(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    if (!wait_readable(socket_.native_handle(), left)) return false;
    char chunk[65536];
    std::error_code ec;
    const std::size_t n = socket_.read_some(asio::buffer(chunk), ec);
    if (ec || n == 0) {
      eof_ = true;
      return false;
    }
    buffer_.append(chunk, n);
    return true;
  }
  tcp::socket socket_;
  std::string buffer_;
  bool eof_ = false;
};

class FakeService {
 public:
  // A `receive_buffer` above 0 keeps what the accepted connections take in
  // before the test reads it small (the OS may round or double it).
  explicit FakeService(int backlog = 16, int receive_buffer = 0) {
    EXPECT_TRUE(platform::start_sockets());
    const tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
    acceptor_.open(loopback.protocol());
    if (receive_buffer > 0) acceptor_.set_option(asio::socket_base::receive_buffer_size(receive_buffer));
    acceptor_.bind(loopback);
    acceptor_.listen(backlog);
    port_ = acceptor_.local_endpoint().port();
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  tcp::endpoint endpoint() const { return {asio::ip::address_v4::loopback(), port_}; }
  asio::io_context& io() { return io_; }

  std::optional<FakeConnection> accept(std::chrono::milliseconds timeout = 3000ms) {
    if (!wait_readable(acceptor_.native_handle(), timeout)) return std::nullopt;
    tcp::socket socket(io_);
    std::error_code ec;
    acceptor_.accept(socket, ec);
    if (ec) return std::nullopt;
    return FakeConnection(std::move(socket));
  }

 private:
  asio::io_context io_;
  tcp::acceptor acceptor_{io_};
  std::uint16_t port_ = 0;
};

sp::InstanceContext tarrow_context() { return sp::InstanceContext{"quillon-tarrow", std::nullopt, "vst3", std::nullopt}; }
std::vector<std::string> abilities() { return {"describe", "suggest", "gain_stage", "match_reference", "signature"}; }

sp::ClientOptions quick() {
  sp::ClientOptions t;
  t.retry_pause = 200ms;
  return t;
}

auto echo_handler() {
  return std::make_shared<const sp::AbilityHandler>(
      [](std::string_view ability, const sp::Value& args, const std::atomic<bool>&) -> sp::AbilityAnswer {
        if (ability == "boom") throw std::runtime_error("kaput");
        if (ability == "fail") return sp::AbilityAnswer::error("no \"luck\"");
        return sp::AbilityAnswer::value(sp::Value{{"ability", std::string(ability)}, {"args", args}});
      });
}

sp::TrackAnalysis loud(std::uint64_t revision) {
  sp::TrackAnalysis a = sp::default_track_analysis();
  a.lufs = -18.0f;
  a.peak_db = -6.0f;
  a.revision = revision;
  return a;
}

TEST(RoomClient, RegistersPublishesAndAnswers) {
  FakeService service;
  auto client = sp::spawn_client(service.address(), tarrow_context(), abilities(), echo_handler(), quick());
  ASSERT_TRUE(client->started());
  EXPECT_TRUE(std::regex_match(client->instance_id(), std::regex(R"(quillon-tarrow-\d+-\d+-\d+)")))
      << client->instance_id();
  auto conn = service.accept();
  ASSERT_TRUE(conn);
  EXPECT_EQ(conn->read_line(),
            R"({"cmd":"register","protocol":1,"instance":")" + client->instance_id() +
                R"(","context":{"product":"quillon-tarrow","track_name":null,"host":"vst3","project_id":null},)"
                R"("abilities":["describe","suggest","gain_stage","match_reference","signature"]})");
  EXPECT_FALSE(client->connected());
  conn->send("{\"reply\":\"error\",\"message\":\"nope\"}\n");
  conn->send("{\"reply\":\"registered\",\"protocol\":9}\n");
  EXPECT_TRUE(eventually([&] { return client->connected(); }));

  client->analysis()->publish(loud(5));
  const auto publish = conn->line_starting(R"({"cmd":"publish")");
  ASSERT_TRUE(publish);
  const auto parsed = sp::parse_request(*publish);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(std::get<sp::request::Publish>(*parsed).analysis, loud(5));

  // Lines to drop, then invokes: answered whatever instance they name,
  // exceptions become error answers, non-object args are passed as they came.
  conn->send(" \t\n{\"reply\":\"snapshot\",\"instances\":[]}\n{\"cmd\":\"publish\"}\n");
  conn->send(R"({"cmd":"invoke","id":7,"instance":"other","ability":"describe","args":[1]})" "\n");
  conn->send(R"({"cmd":"invoke","id":8,"instance":"x","ability":"boom","args":{}})" "\n");
  conn->send(R"({"cmd":"invoke","id":9,"instance":"x","ability":"fail","args":null})" "\n");
  EXPECT_EQ(conn->line_starting(R"({"reply")"),
            R"({"reply":"invoked","id":7,"result":{"ability":"describe","args":[1]}})");
  EXPECT_EQ(conn->line_starting(R"({"reply")"), R"({"reply":"error","id":8,"message":"boom failed: kaput"})");
  EXPECT_EQ(conn->line_starting(R"({"reply")"), R"({"reply":"error","id":9,"message":"no \"luck\""})");
}

TEST(RoomClient, WithoutAHandlerEveryInvokeIsRefused) {
  FakeService service;
  auto client = sp::spawn_client(service.address(), tarrow_context(), abilities(), nullptr, quick());
  auto conn = service.accept();
  ASSERT_TRUE(conn);
  conn->send(R"({"cmd":"invoke","id":3,"instance":"x","ability":"signature","args":{}})" "\n");
  EXPECT_EQ(conn->line_starting(R"({"reply")"), R"({"reply":"error","id":3,"message":")" + client->instance_id() +
                                                     R"( declared signature but registered no handler for it"})");
}

TEST(RoomClient, PublicationCadenceAndKeepAlive) {
  FakeService service;
  sp::ClientOptions t = quick();
  t.keep_alive = 400ms;
  auto client = sp::spawn_client(service.address(), tarrow_context(), abilities(), nullptr, t);
  auto conn = service.accept();
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->read_line());  // register
  // Revision 0 is not news, but the slot goes out again when nothing else
  // did for the keep-alive period, so a quiet instance is not evicted.
  const auto start = Clock::now();
  std::vector<Clock::duration> at;
  for (int i = 0; i < 3; ++i) {
    const auto line = conn->line_starting(R"({"cmd":"publish")", 2000ms);
    ASSERT_TRUE(line);
    EXPECT_NE(line->find(R"("revision":0})"), std::string::npos);
    at.push_back(Clock::now() - start);
  }
  EXPECT_GE(at[0], 350ms);
  EXPECT_GE(at[2] - at[1], 350ms);
  EXPECT_LE(at[2], 2000ms);
}

TEST(RoomClient, RegistersAgainAfterALongSilence) {
  FakeService service;
  sp::ClientOptions t = quick();
  t.keep_alive = 60s;
  t.assume_forgotten_after = 300ms;
  auto client = sp::spawn_client(service.address(), tarrow_context(), abilities(), nullptr, t);
  auto conn = service.accept();
  ASSERT_TRUE(conn);
  const auto first = conn->read_line();
  ASSERT_TRUE(first);
  EXPECT_EQ(conn->read_line(1500ms), first);  // the same Register on the same connection
}

TEST(RoomClient, ReconnectsAfterEndOfStreamWithTheSameId) {
  FakeService service;
  auto client = sp::spawn_client(service.address(), tarrow_context(), abilities(), nullptr, quick());
  auto first = service.accept();
  ASSERT_TRUE(first);
  const auto reg = first->read_line();
  ASSERT_TRUE(reg);
  client->analysis()->publish(loud(1));
  ASSERT_TRUE(first->line_starting(R"({"cmd":"publish")"));
  first->close();
  const auto closed = Clock::now();
  auto second = service.accept(3000ms);
  ASSERT_TRUE(second);
  EXPECT_GE(Clock::now() - closed, 150ms);  // after the retry pause
  EXPECT_EQ(second->read_line(), reg);
  // The new publisher starts from revision 0: the standing analysis goes out again.
  EXPECT_TRUE(second->line_starting(R"({"cmd":"publish")"));
}

TEST(RoomClient, RetriesEveryFiveSecondsByDefault) {
  FakeService service;
  auto client = sp::spawn_client(service.address(), tarrow_context(), abilities(), nullptr);
  auto first = service.accept();
  ASSERT_TRUE(first);
  first->close();
  const auto closed = Clock::now();
  auto second = service.accept(8000ms);
  ASSERT_TRUE(second);
  const auto gap = Clock::now() - closed;
  EXPECT_GE(gap, 4900ms);
  EXPECT_LE(gap, 6500ms);
}

TEST(RoomClient, EndsAConnectionWhoseLineExceedsOneMebibyte) {
  FakeService service;
  auto client = sp::spawn_client(service.address(), tarrow_context(), abilities(), nullptr, quick());
  auto conn = service.accept();
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->read_line());
  conn->send(std::string(sp::kMaxLineBytes + 1, 'x'));
  EXPECT_TRUE(conn->closed_by_peer());
  EXPECT_TRUE(service.accept());  // and comes back
}

TEST(RoomClient, StopsPromptlyInEveryWait) {
  // Reading on an idle connection; pausing between attempts; connecting to
  // a listener whose queue is full, where a connect never completes.
  enum class Where { Reading, Pausing, Connecting };
  for (Where where : {Where::Reading, Where::Pausing, Where::Connecting}) {
    FakeService service(where == Where::Connecting ? 0 : 16);
    std::vector<tcp::socket> fillers;
    if (where == Where::Connecting) {
      for (int i = 0; i < 4; ++i) {
        tcp::socket& filler = fillers.emplace_back(service.io());
        filler.open(tcp::v4());
        filler.non_blocking(true);
        // The OS call itself: Asio's connect waits for the outcome even on
        // a non-blocking socket.
        const tcp::endpoint target = service.endpoint();
        ::connect(filler.native_handle(), target.data(), static_cast<int>(target.size()));
      }
    }
    const std::string address = where == Where::Pausing ? std::string("not an address") : service.address();
    auto client = sp::spawn_client(address, tarrow_context(), abilities(), nullptr);
    std::optional<FakeConnection> conn;
    if (where == Where::Reading) {
      conn.emplace(std::move(*service.accept()));
    }
    std::this_thread::sleep_for(300ms);
    const auto start = Clock::now();
    client.reset();
    EXPECT_LT(Clock::now() - start, 500ms) << static_cast<int>(where);
    if (conn) {
      EXPECT_TRUE(conn->closed_by_peer(1000ms));
    }
  }
}

TEST(RoomClient, DropReturnsPromptlyWhenTheRoomStopsReading) {
  // A room that accepts and then reads nothing more: whichever line is then
  // being written can never finish, and the other thread that wants to
  // write waits for its turn. The blocked line is made longer than the
  // connection can hold (both sides' buffers are small), so it is blocked
  // for certain once its first bytes reach the room.
  enum class Stalled { Register, Publish, InvokeAnswer };
  const std::string huge(1 << 20, 'x');
  for (const Stalled stalled : {Stalled::Register, Stalled::Publish, Stalled::InvokeAnswer}) {
    SCOPED_TRACE(static_cast<int>(stalled));
    FakeService service(16, 4096);
    sp::ClientOptions options = quick();
    options.send_buffer_bytes = 4096;
    options.keep_alive = 60s;
    options.assume_forgotten_after = 60s;
    // Register and every Publish carry the instance id, made of the product.
    sp::InstanceContext context = tarrow_context();
    if (stalled != Stalled::InvokeAnswer) context.product = huge;
    auto invoked = std::make_shared<std::atomic<bool>>(false);
    // Says so as late as it can, so that the client thread is on its way
    // to the turn by the time the test sees it.
    auto handler = std::make_shared<const sp::AbilityHandler>(
        [invoked, &huge](std::string_view ability, const sp::Value&, const std::atomic<bool>&) {
          sp::Value result = ability == "huge" ? sp::Value(huge) : sp::Value(nullptr);
          invoked->store(true);
          return sp::AbilityAnswer::value(std::move(result));
        });
    auto client = sp::spawn_client(service.address(), context, abilities(), handler, options);
    auto conn = service.accept();
    ASSERT_TRUE(conn);

    if (stalled == Stalled::Register) {
      ASSERT_TRUE(conn->holds(R"({"cmd":"register")"));
    } else {
      ASSERT_TRUE(conn->read_line(10s));  // the Register line; from here on nothing is read
      if (stalled == Stalled::Publish) {
        // The publisher is stuck in its send, holding the turn; the answer
        // to the invoke then waits for it.
        client->analysis()->publish(loud(1));
        ASSERT_TRUE(conn->holds(R"({"cmd":"publish")"));
        conn->send(R"({"cmd":"invoke","id":1,"instance":"x","ability":"describe","args":{}})" "\n");
        ASSERT_TRUE(eventually([&] { return invoked->load(); }));
      } else {
        // The client thread is stuck in the answer's send, holding the
        // turn; the publisher then waits for it.
        conn->send(R"({"cmd":"invoke","id":1,"instance":"x","ability":"huge","args":{}})" "\n");
        ASSERT_TRUE(conn->holds(R"({"reply":"invoked","id":1)"));
        client->analysis()->publish(loud(1));
      }
    }
    const auto took = platform::testing::timed_reset(client, "the room client");
    RecordProperty("drop_us_" + std::to_string(static_cast<int>(stalled)),
                   std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(took).count()));
    EXPECT_LT(took, 1s);
    EXPECT_TRUE(conn->closed_by_peer(5000ms));
  }
}

TEST(RoomClient, IdsDifferInTheCounter) {
  const auto a = sp::make_instance_id("p");
  const auto b = sp::make_instance_id("p");
  const std::regex form(R"(p-(\d+)-(\d+)-(\d+))");
  std::smatch ma;
  std::smatch mb;
  ASSERT_TRUE(std::regex_match(a, ma, form));
  ASSERT_TRUE(std::regex_match(b, mb, form));
  EXPECT_EQ(ma[1], mb[1]);
  EXPECT_EQ(std::stoull(mb[2]), std::stoull(ma[2]) + 1);
}

// A value that is not valid Unicode: bytes that are not UTF-8 on POSIX, an
// unpaired surrogate on Windows (where values are UTF-16).
void set_bind_to_invalid_unicode() {
#ifdef _WIN32
  const wchar_t value[] = {L'1', wchar_t(0xD800), L'\0'};
  ASSERT_TRUE(SetEnvironmentVariableW(L"OSTREL_AUDIO_SERVICE_BIND", value));
#else
  ASSERT_TRUE(platform::set_env_var("OSTREL_AUDIO_SERVICE_BIND", "\xff"));
#endif
}

TEST(RoomClient, AddressFromTheEnvironment) {
  platform::unset_env_var("OSTREL_AUDIO_SERVICE_BIND");
  EXPECT_EQ(sp::service_address(), "127.0.0.1:7421");
  platform::set_env_var("OSTREL_AUDIO_SERVICE_BIND", " 10.0.0.1:99");
  EXPECT_EQ(sp::service_address(), " 10.0.0.1:99");  // verbatim
  set_bind_to_invalid_unicode();
  EXPECT_EQ(sp::service_address(), "127.0.0.1:7421");
  platform::unset_env_var("OSTREL_AUDIO_SERVICE_BIND");
}

}  // namespace
