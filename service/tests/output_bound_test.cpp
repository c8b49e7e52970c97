// The output budget against real connections in this process: peers that
// keep taking bytes, however slowly, keep their connections while peers that
// take nothing are shut down, and a reply the budget can never hold is
// refused with an error instead of ending its connection. The budget's size
// and stall time are the test's own, so that a few megabytes and seconds
// show what the service's 96 MiB and 2 s do.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <asio.hpp>

#include "ostrel_service/connection.hpp"
#include "ostrel_service/line_queue.hpp"
#include "ostrel_service/socket_handles.hpp"
#include "ostrel_service/state.hpp"
#include "platform/socket.hpp"
#include "platform/testing/eventually.hpp"

namespace {

using namespace ostrel_service;
using namespace std::chrono_literals;
using asio::ip::tcp;
using platform::testing::eventually;

// Wakes `expired` once `limit` has passed, so that no wait of a test outlives it.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::milliseconds limit)
      : thread_([this, limit] {
          if (!done_.sleep_for(limit)) expired_.wake();
        }) {}
  ~Watchdog() {
    done_.wake();
    thread_.join();
  }
  const platform::Waker& expired() const { return expired_; }

 private:
  platform::Waker done_;
  platform::Waker expired_;
  std::thread thread_;
};

// The service's connection handling on a loopback port of this process, its
// output drawing on `budget`. Its peers must be gone before it is.
class LocalService {
 public:
  explicit LocalService(std::shared_ptr<OutputBudget> budget) {
    EXPECT_TRUE(start_sockets());
    state_->output_budget = std::move(budget);
    acceptor_.emplace(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    port_ = acceptor_->local_endpoint().port();
    accepting_ = std::thread([this] {
      for (;;) {
        tcp::socket socket(io_);
        std::error_code ec;
        acceptor_->accept(socket, ec);
        if (stopping_) return;
        if (!ec) connections_.emplace_back(serve_connection, std::move(socket), state_);
      }
    });
  }
  ~LocalService() {
    stopping_ = true;
    {
      tcp::socket last(io_);
      std::error_code ignored;
      last.connect(acceptor_->local_endpoint(), ignored);
      accepting_.join();
    }
    for (auto& connection : connections_) connection.join();
  }
  LocalService(const LocalService&) = delete;
  LocalService& operator=(const LocalService&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  std::shared_ptr<ServiceState> state_ = std::make_shared<ServiceState>();
  asio::io_context io_;
  std::optional<tcp::acceptor> acceptor_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::vector<std::thread> connections_;  // the accepting thread's, until it is joined
  std::thread accepting_;
};

// How fast a peer takes bytes: `bytes_per_second` until `until`, then as fast
// as they come (0: as fast as they come from the start).
struct Pace {
  std::size_t bytes_per_second = 0;
  Clock::time_point until{};
};

// A room client of the test's own. Every wait ends when the watchdog fires.
class Peer {
 public:
  Peer(std::uint16_t port, const platform::Waker& expired) : expired_(&expired) {
    std::error_code ec;
    stream_ = platform::TcpStream::connect("127.0.0.1:" + std::to_string(port), 10s, expired, ec);
    EXPECT_FALSE(ec) << ec.message();
  }

  void send_line(const std::string& line) { EXPECT_FALSE(stream_.send_all(line + "\n", *expired_)); }

  // Takes bytes at `pace` from now on, steadily: time spent waiting for
  // bytes earns no burst later.
  void pace(Pace pace) {
    pace_ = pace;
    paced_at_ = Clock::now();
    allowance_ = 0;
  }

  // The next line without its line feed; nothing when the connection ended
  // (or the watchdog fired) before a whole line came.
  std::optional<std::string> read_line() {
    for (std::size_t searched = 0;;) {
      const auto end = buffer_.find('\n', searched);
      if (end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      searched = buffer_.size();
      std::size_t want = kChunk;
      const auto now = Clock::now();
      const bool paced = pace_.bytes_per_second != 0 && now < pace_.until;
      if (paced) {
        allowance_ = std::min(allowance_ + std::chrono::duration<double>(now - paced_at_).count() *
                                               static_cast<double>(pace_.bytes_per_second),
                              double{kChunk});
        paced_at_ = now;
        want = static_cast<std::size_t>(allowance_);
        if (want == 0) {
          if (expired_->sleep_for(5ms)) return std::nullopt;
          continue;
        }
      }
      char chunk[kChunk];
      std::error_code ec;
      const std::size_t got = stream_.read_some(std::span<char>(chunk, want), *expired_, ec);
      if (ec || got == 0) return std::nullopt;
      if (paced) allowance_ -= static_cast<double>(got);
      bytes_read_ += got;
      buffer_.append(chunk, got);
    }
  }

  // Reads until the connection ends; false when the watchdog fired first.
  bool read_to_end() {
    char chunk[kChunk];
    for (;;) {
      std::error_code ec;
      const std::size_t got = stream_.read_some(std::span<char>(chunk, sizeof chunk), *expired_, ec);
      if (ec == std::errc::operation_canceled) return false;
      if (ec || got == 0) return true;
      bytes_read_ += got;
    }
  }

  std::size_t bytes_read() const { return bytes_read_; }

 private:
  const platform::Waker* expired_;
  platform::TcpStream stream_;
  std::string buffer_;
  static constexpr std::size_t kChunk = 16 << 10;
  Pace pace_;
  Clock::time_point paced_at_{};
  double allowance_ = 0;
  std::size_t bytes_read_ = 0;
};

// Peers that never read, at the level of their queues: one of them always
// holds more than half of the budget, and the next waits for room behind it,
// so the budget is short of room all the time and judges every holder the
// moment its stall time is up. Each one the budget shuts down is let go, as
// its writer would on the shut-down socket, and the next takes its place.
class NonReaders {
 public:
  explicit NonReaders(std::shared_ptr<OutputBudget> budget)
      : budget_(std::move(budget)), asking_([this] { ask(); }), closing_([this] { close_shut_down(); }) {}
  ~NonReaders() { stop(); }
  NonReaders(const NonReaders&) = delete;
  NonReaders& operator=(const NonReaders&) = delete;

  void stop() {
    if (!asking_.joinable()) return;
    stop_.wake();
    // The closer lets every one go, so the one waiting for room gets in.
    closing_.join();
    asking_.join();
    for (auto& peer : peers_) peer->receiver->close();
  }

  // How many of them the budget has shut down so far.
  int shut_down() const { return shut_down_.load(); }

 private:
  struct NonReader {
    std::atomic<bool> shut{false};
    std::unique_ptr<LineReceiver> receiver;
  };

  void ask() {
    const std::size_t hold = budget_->capacity() / 2 + 1;
    while (!stop_.woken()) {
      auto peer = std::make_shared<NonReader>();
      auto queue = make_line_queue([shut = &peer->shut] { *shut = true; }, MAX_QUEUED_BYTES, budget_);
      if (!queue.sender.send(std::string(hold - 1, 'n'))) continue;
      peer->receiver = std::move(queue.receiver);
      const std::lock_guard lock(mutex_);
      peers_.push_back(std::move(peer));
    }
  }

  void close_shut_down() {
    while (!stop_.sleep_for(10ms)) {
      const std::lock_guard lock(mutex_);
      std::erase_if(peers_, [&](const std::shared_ptr<NonReader>& peer) {
        if (!peer->shut) return false;
        peer->receiver->close();
        ++shut_down_;
        return true;
      });
    }
    const std::lock_guard lock(mutex_);
    for (auto& peer : peers_) peer->receiver->close();
  }

  std::shared_ptr<OutputBudget> budget_;
  platform::Waker stop_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<NonReader>> peers_;
  std::atomic<int> shut_down_{0};
  std::thread asking_;
  std::thread closing_;
};

std::string project_of(std::size_t bytes) { return std::string(bytes, 'p'); }

std::string register_line(const std::string& instance, const std::string& project) {
  return R"({"cmd":"register","protocol":1,"instance":")" + instance +
         R"(","context":{"product":"quillon-tarrow","project_id":")" + project + R"("},"abilities":["describe"]})";
}

const std::string kRegistered = R"({"reply":"registered","protocol":1})";
const std::string kOk = R"({"reply":"ok"})";
const std::string kUnregisterNobody = R"({"cmd":"unregister","instance":"nobody"})";

// The snapshot of instances i0, i1, ... registered with register_line.
std::string snapshot_text(int instances, const std::string& project) {
  std::string text = R"({"reply":"snapshot","instances":[)";
  for (int k = 0; k < instances; ++k) {
    text += (k ? "," : "") + std::string(R"({"instance":"i)") + std::to_string(k) +
            R"(","context":{"product":"quillon-tarrow","track_name":null,"host":null,"project_id":")" + project +
            R"("},"abilities":["describe"],"analysis":null})";
  }
  return text + R"(],"mix":null})";
}

// Registers i0, i1, ... each on a connection of its own (all at once: the
// service reads them side by side).
std::vector<Peer> register_instances(const LocalService& service, const platform::Waker& expired, int count,
                                     const std::string& project) {
  std::vector<Peer> peers;
  for (int k = 0; k < count; ++k) {
    peers.emplace_back(service.port(), expired);
    peers.back().send_line(register_line("i" + std::to_string(k), project));
  }
  for (auto& peer : peers) EXPECT_EQ(peer.read_line(), kRegistered);
  return peers;
}

std::string invoke_line(std::uint64_t id, const std::string& instance, const std::string& args) {
  return R"({"cmd":"invoke","id":)" + std::to_string(id) + R"(,"instance":")" + instance +
         R"(","ability":"describe","args":)" + args + "}";
}

std::string invoked_line(const std::string& id) { return R"({"reply":"invoked","id":)" + id + R"(,"result":null})"; }

// The id the service put on a forwarded invoke line.
std::string forwarded_id(const std::string& line) {
  const std::string head = R"({"cmd":"invoke","id":)";
  EXPECT_EQ(line.rfind(head, 0), 0u) << line.substr(0, 120);
  return line.substr(head.size(), line.find(',', head.size()) - head.size());
}

// A writer blocked in one send hears nothing of its peer's reading; the OS's
// count of the bytes the peer took does. Before the budget gives up on a
// connection it looks at that count: one whose count moved since the last
// look keeps its room, one whose count stands still, or that has none, is
// shut down.
TEST(OutputBudget, APeerCountThatMovesKeepsABlockedWriterConnected) {
  using Offer = LineSender::Offer;
  // Every holder is due for judging at once.
  auto budget = std::make_shared<OutputBudget>(100, 0ms);
  std::atomic<std::uint64_t> taken{1000};
  int counted_shut = 0, uncounted_shut = 0;
  auto counted = make_line_queue([&] { ++counted_shut; }, MAX_QUEUED_BYTES, budget,
                                 [&] { return std::optional<std::uint64_t>(taken.load()); });
  auto uncounted = make_line_queue([&] { ++uncounted_shut; }, MAX_QUEUED_BYTES, budget,
                                   [] { return std::optional<std::uint64_t>(); });
  ASSERT_TRUE(counted.sender.send(std::string(59, 'c')));
  ASSERT_TRUE(uncounted.sender.send(std::string(39, 'u')));
  auto asker = make_line_queue(nullptr, MAX_QUEUED_BYTES, budget);

  taken += 1;  // the peer took a byte while the writer was blocked
  EXPECT_EQ(asker.sender.offer("x"), Offer::WouldNotFit);
  EXPECT_EQ(counted_shut, 0);
  EXPECT_EQ(uncounted_shut, 1);
  // Nothing more taken since that look.
  EXPECT_EQ(asker.sender.offer("x"), Offer::WouldNotFit);
  EXPECT_EQ(counted_shut, 1);
}

// Shut down as not reading when the peer takes nothing for this long: half
// the service's 2 s, so the paces below are twice as hard as the same paces
// against the service.
constexpr auto kStallAfter = 1s;
// How long the peers read at their pace: several stall times, enough for the
// peers that take nothing to be shut down meanwhile (a never-reading client's
// sockets fill first, then it stalls, and so does each pressing peer that
// takes its room after it).
constexpr auto kPacedFor = 5s;

struct ReadingCase {
  const char* name;
  enum class Shape { Snapshot, ForwardedLines } shape;
  std::size_t bytes_per_second;
  std::size_t budget;
};

// A client that asked for a snapshot of 8 MB, far more than the sockets
// hold, and takes it at the pace; beside it from the start a client that
// asked for the same and takes nothing.
void read_large_snapshot(const ReadingCase& c) {
  auto budget = std::make_shared<OutputBudget>(c.budget, kStallAfter);
  LocalService service(budget);
  Watchdog watchdog(60s);
  const std::string project = project_of(1'000'000);
  constexpr int kInstances = 8;
  auto instances = register_instances(service, watchdog.expired(), kInstances, project);
  const std::string snapshot = snapshot_text(kInstances, project);

  // Both replies hold their room before the pressure starts.
  Peer never_reads(service.port(), watchdog.expired());
  never_reads.send_line(R"({"cmd":"snapshot"})");
  ASSERT_TRUE(eventually([&] { return budget->used() > snapshot.size(); }));
  Peer reader(service.port(), watchdog.expired());
  reader.pace({c.bytes_per_second, Clock::now() + kPacedFor});
  reader.send_line(R"({"cmd":"snapshot"})");
  ASSERT_TRUE(eventually([&] { return budget->used() > 2 * snapshot.size(); }));
  NonReaders pressure(budget);
  const auto got = reader.read_line();
  pressure.stop();
  ASSERT_TRUE(got) << "the reader's connection ended after " << reader.bytes_read() << " bytes";
  EXPECT_TRUE(*got == snapshot) << got->size() << " bytes";
  reader.send_line(kUnregisterNobody);
  EXPECT_EQ(reader.read_line(), kOk);
  // Those that take nothing are shut down.
  EXPECT_GE(pressure.shut_down(), 1);
  EXPECT_TRUE(never_reads.read_to_end());
  EXPECT_LT(never_reads.bytes_read(), snapshot.size());
}

// A target that 40 callers keep busy with invokes of 200 KB args: a backlog
// of 8 MB, far more than the sockets hold, so that its queue is never empty.
// It starts once its queue holds a backlog, then takes its lines at the pace
// and answers each.
void read_forwarded_lines(const ReadingCase& c) {
  auto budget = std::make_shared<OutputBudget>(c.budget, kStallAfter);
  LocalService service(budget);
  Watchdog watchdog(60s);
  auto target = register_instances(service, watchdog.expired(), 1, "t");
  constexpr int kCallers = 40;
  const std::string args = "\"" + std::string(200'000, 'a') + "\"";

  std::atomic<bool> calling{true};
  std::atomic<int> answered{0};
  std::mutex failures_mutex;
  std::vector<std::string> failures;
  std::vector<std::thread> callers;
  for (int k = 0; k < kCallers; ++k) {
    callers.emplace_back([&, k] {
      Peer caller(service.port(), watchdog.expired());
      for (std::uint64_t id = 1000 * k; calling; ++id) {
        caller.send_line(invoke_line(id, "i0", args));
        const auto reply = caller.read_line();
        if (reply == invoked_line(std::to_string(id))) {
          ++answered;
          continue;
        }
        const std::lock_guard lock(failures_mutex);
        failures.push_back(reply.value_or("(connection ended)"));
        return;
      }
    });
  }
  // 15 lines in the queue beyond what the sockets hold.
  EXPECT_TRUE(eventually([&] { return budget->used() > 3'000'000; }));

  const auto paced_until = Clock::now() + kPacedFor;
  target[0].pace({c.bytes_per_second, paced_until});
  int forwarded = 0;
  bool target_lost = false;
  std::thread answering([&] {
    for (;;) {
      const auto line = target[0].read_line();
      if (!line) {
        target_lost = true;
        return;
      }
      if (*line == kOk) return;  // its own request after the last invoke
      target[0].send_line(invoked_line(forwarded_id(*line)));
      ++forwarded;
    }
  });
  NonReaders pressure(budget);
  std::this_thread::sleep_until(paced_until);
  calling = false;
  for (auto& caller : callers) caller.join();
  pressure.stop();
  // Every answer has reached its caller: the target is done sending.
  target[0].send_line(kUnregisterNobody);
  answering.join();
  EXPECT_FALSE(target_lost) << "the target's connection ended after " << forwarded << " forwarded lines";
  EXPECT_EQ(failures, std::vector<std::string>{});
  EXPECT_EQ(forwarded, answered.load());
  // More lines than the target's queue held at once went through.
  EXPECT_GT(forwarded, kCallers);
  EXPECT_GE(pressure.shut_down(), 1);
}

// Under a budget short of room, peers that take their output at a steady
// pace, large lines or a backlog of smaller ones, stay connected and get
// every line, while the peers beside them that take nothing are shut down.
TEST(OutputBound, PeersThatKeepTakingBytesStayConnectedUnderPressure) {
  const ReadingCase cases[] = {
      // Room for it and one who never reads (later, for one more).
      {"8 MB snapshot at 400 KB/s", ReadingCase::Shape::Snapshot, 400'000, 18'000'000},
      // Room for every caller's line, and one who never reads.
      {"200 KB forwarded lines at 2 MB/s", ReadingCase::Shape::ForwardedLines, 2'000'000, 18'000'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.shape == ReadingCase::Shape::Snapshot) {
      read_large_snapshot(c);
    } else {
      read_forwarded_lines(c);
    }
  }
}

// A snapshot the whole budget can never hold is answered with an error, and
// its client keeps its connection and its registration; the largest one that
// fits goes whole, also past a connection's own queue bound (one line alone
// is never held back by it).
TEST(OutputBound, SnapshotLargerThanTheBudgetIsRefusedAndTheClientStays) {
  struct Case {
    int instances;
    std::size_t project_bytes;
    bool fits;
  };
  const Case cases[] = {
      {1, 1000, true},
      {1, 1000, false},
      {9, 1'000'000, true},  // over MAX_QUEUED_BYTES
  };
  for (const auto& c : cases) {
    const std::string project = project_of(c.project_bytes);
    const std::string snapshot = snapshot_text(c.instances, project);
    SCOPED_TRACE(std::to_string(snapshot.size()) + " bytes, " + (c.fits ? "fits" : "one byte too many"));
    if (c.instances == 9) {
      ASSERT_GT(snapshot.size(), MAX_QUEUED_BYTES);
    }
    // With its line feed, the line fills the budget exactly, or is one byte over.
    LocalService service(std::make_shared<OutputBudget>(snapshot.size() + (c.fits ? 1 : 0)));
    Watchdog watchdog(60s);
    auto instances = register_instances(service, watchdog.expired(), c.instances, project);
    Peer& asker = instances[0];
    asker.send_line(R"({"cmd":"snapshot"})");
    const auto reply = asker.read_line();
    ASSERT_TRUE(reply) << "the connection ended";
    if (c.fits) {
      EXPECT_TRUE(*reply == snapshot) << reply->substr(0, 200);
      continue;
    }
    EXPECT_EQ(*reply, R"({"reply":"error","message":"snapshot of )" + std::to_string(snapshot.size()) +
                          R"( bytes is too large to send"})");
    // Still connected, and still reachable under its name.
    Peer caller(service.port(), watchdog.expired());
    caller.send_line(invoke_line(7, "i0", "null"));
    const auto forwarded = asker.read_line();
    ASSERT_TRUE(forwarded);
    asker.send_line(invoked_line(forwarded_id(*forwarded)));
    EXPECT_EQ(caller.read_line(), invoked_line("7"));
  }
}

}  // namespace
