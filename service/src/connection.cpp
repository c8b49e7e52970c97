#include "ostrel_service/connection.hpp"

#include <array>
#include <memory>
#include <new>
#include <thread>

#include <fmt/format.h>

#include "ostrel_service/console.hpp"
#include "ostrel_service/socket_handles.hpp"
#include "service_proto/coding.hpp"
#include "service_proto/framing.hpp"

namespace ostrel_service {

namespace sp = service_proto;

namespace {

// The reader and the writer of a connection share one socket: Winsock has no
// duplicate handle that behaves like a POSIX dup within one process. Each
// holder lets go of it when done, and the last one closes it. Only blocking
// reads, writes and end_connection run on it concurrently, which leave the
// Asio object itself unchanged; nobody closes it while another thread uses it.
using SharedSocket = std::shared_ptr<asio::ip::tcp::socket>;

void connection_writer(SharedSocket socket, std::unique_ptr<LineReceiver> receiver) {
  static constexpr char line_feed = '\n';
  // Each piece that gets out counts as progress (the completion condition
  // runs before each further piece, written() after the last): a peer that
  // takes nothing for long is one that does not read (OutputBudget). A piece
  // this small returns within about 130 KB taken by the peer where the OS
  // has no count of its own (bytes_taken_by_peer).
  static constexpr std::size_t chunk = std::size_t{64} << 10;
  try {
    while (auto line = receiver->next()) {
      const std::array<asio::const_buffer, 2> buffers{asio::buffer(*line), asio::buffer(&line_feed, 1)};
      std::error_code ec;
      asio::write(*socket, buffers,
                  [&](const std::error_code& failed, std::size_t written) -> std::size_t {
                    if (failed) return 0;
                    if (written > 0) receiver->progress();
                    return chunk;
                  },
                  ec);
      if (ec) break;
      receiver->written(*line);
    }
  } catch (const std::bad_alloc&) {
    // Out of memory ends this connection's writing, as a failed write does.
  }
  receiver->close();
  socket.reset();
}

class Connection {
 public:
  Connection(ServiceState& state, LineSender own) : state_(state), own_(std::move(own)) {}

  // `lease` is the line's share of the tree budget. Only an invoke's args
  // and an answer's result outlive the parse as trees; every other line
  // gives its share back once decoded.
  void handle_line(const std::string& line, TreeLease lease) {
    lease_ = std::move(lease);
    if (auto request = sp::parse_request(line)) {
      if (!std::holds_alternative<sp::request::Invoke>(*request)) lease_.release();
      if (auto reply = std::visit([&](auto& r) { return handle(r); }, *request)) {
        request.reset();
        send(std::move(reply));
      }
      lease_.release();
      return;
    }
    if (auto answer = sp::parse_response(line)) {
      route_answer(state_, std::move(*answer), own_.queue(), std::move(lease_));
      return;
    }
    lease_.release();
    send(sp::response::Error{std::nullopt, "unparseable frame"});
  }

  void end() {
    if (registered_name_) {
      // Only what this connection stored goes: the same instance may have
      // registered again on a new connection before this end was handled.
      {
        const std::lock_guard lock(state_.instances_mutex);
        const auto record = state_.instances.find(*registered_name_);
        if (record != state_.instances.end() && record->second.owner == mark_) state_.instances.erase(record);
      }
      {
        const std::lock_guard lock(state_.connections_mutex);
        const auto entry = state_.connections.find(*registered_name_);
        if (entry != state_.connections.end() && entry->second.owner == mark_) state_.connections.erase(entry);
      }
      try {
        console_line("instance " + console_name(*registered_name_) + " disconnected");
      } catch (const std::bad_alloc&) {
        // The registry is clean already; only the console line is lost.
      }
    }
    own_ = LineSender();
  }

 private:
  ServiceState& state_;
  LineSender own_;
  std::optional<std::string> registered_name_;
  const std::shared_ptr<ConnectionMark> mark_ = std::make_shared<ConnectionMark>();
  TreeLease lease_;

  void send(std::optional<sp::Response> reply) {
    std::string line = sp::write_response(*reply);
    // The reply's tree (an answer's result) is gone once encoded; a reply
    // that waits for output room must not keep other lines from parsing.
    reply.reset();
    lease_.release();
    // A refused line means the writer has ended, or the connection was shut
    // down for not reading its replies; the reply is dropped.
    own_.send(std::move(line));
  }

  std::optional<sp::Response> handle(sp::request::Register& r) {
    if (r.protocol != sp::PROTOCOL_VERSION) {
      return sp::response::Error{
          std::nullopt, fmt::format("protocol {} not supported (service speaks {}) - update the Ostrel service",
                                    r.protocol, sp::PROTOCOL_VERSION)};
    }
    console_line(fmt::format("registered {} ({}) track={} abilities={}", console_name(r.instance),
                             console_name(r.context.product), debug_optional(r.context.track_name),
                             r.abilities.size()));
    // Remembered before the registry changes: should an allocation fail
    // part-way, the end of the connection still removes what was stored.
    registered_name_ = r.instance;
    {
      const std::lock_guard lock(state_.connections_mutex);
      state_.connections.insert_or_assign(r.instance, ConnectionEntry{own_, mark_});
    }
    {
      const std::lock_guard lock(state_.instances_mutex);
      state_.instances.insert_or_assign(
          r.instance,
          InstanceRecord{std::move(r.context), std::move(r.abilities), std::nullopt, Clock::now(), mark_});
    }
    return sp::response::Registered{sp::PROTOCOL_VERSION};
  }

  std::optional<sp::Response> handle(sp::request::Publish& r) {
    const std::lock_guard lock(state_.instances_mutex);
    const auto record = state_.instances.find(r.instance);
    if (record != state_.instances.end()) {
      record->second.analysis = sp::sanitize_analysis(r.analysis);
      record->second.last_seen = Clock::now();
    }
    return std::nullopt;
  }

  std::optional<sp::Response> handle(sp::request::Snapshot&) {
    // Built, encoded and queued under the gate, so that however many
    // connections ask at once, one snapshot at a time is held outside the
    // output budget.
    const std::lock_guard gate(state_.snapshot_mutex);
    std::string line = sp::write_response(build_snapshot(state_));
    // Refused, it would end the connection as if its peer did not read; the
    // registry's size is no fault of the client's.
    if (!own_.could_ever_send(line.size()))
      return sp::response::Error{std::nullopt, fmt::format("snapshot of {} bytes is too large to send", line.size())};
    own_.send(std::move(line));
    return std::nullopt;
  }

  std::optional<sp::Response> handle(sp::request::Invoke& r) {
    const ReaderWaitScope waiting(state_, mark_);
    return forward_invoke(state_, std::move(r), INVOKE_TIMEOUT, &lease_);
  }

  std::optional<sp::Response> handle(sp::request::Unregister& r) {
    {
      const std::lock_guard lock(state_.instances_mutex);
      state_.instances.erase(r.instance);
    }
    {
      const std::lock_guard lock(state_.connections_mutex);
      state_.connections.erase(r.instance);
    }
    if (registered_name_ == r.instance) registered_name_.reset();
    return sp::response::Ok{};
  }
};

// Reads and handles lines until the input ends, a read fails, a line is not
// UTF-8 or a line exceeds the length bound.
void read_lines(asio::ip::tcp::socket& reader, Connection& connection, TreeBudget& tree_budget) {
  sp::LineSplitter splitter;
  std::array<char, READ_BUFFER_SIZE> buffer;
  std::string line;
  auto handle = [&](const std::string& text) {
    if (!sp::is_valid_utf8(text)) return false;
    if (sp::is_blank_line(text)) return true;
    // Waits while other lines' trees take the room this one needs.
    connection.handle_line(text, acquire_for_line(tree_budget, text));
    return true;
  };
  for (;;) {
    std::error_code ec;
    const std::size_t n = reader.read_some(asio::buffer(buffer), ec);
    if (ec == asio::error::interrupted) continue;
    if (ec) break;  // end of input or a read failure
    splitter.feed(std::string_view(buffer.data(), n));
    for (;;) {
      const auto status = splitter.next(line);
      if (status == sp::LineSplitter::Status::TooLong) return;
      if (status == sp::LineSplitter::Status::NeedMore) break;
      if (!handle(line)) return;
    }
  }
  if (auto last = splitter.finish()) handle(*last);
}

void serve(asio::ip::tcp::socket accepted, std::shared_ptr<ServiceState> state) {
  set_no_inherit(accepted);
  auto socket = std::make_shared<asio::ip::tcp::socket>(std::move(accepted));

  // The shut-down hook lets a sender that finds the queue over its bound end
  // the connection, which also wakes a writer blocked in its write; the
  // budget reads what the peer has taken through the other. The queue drops
  // both when the writer ends, letting go of the socket with them.
  LineQueue queue = make_line_queue(
      [socket] { end_connection(*socket); },
      MAX_QUEUED_BYTES, state->output_budget,
      [socket] { return bytes_taken_by_peer(*socket); });

  // Built before the writer starts: a joinable thread must not meet an
  // exception on its way out.
  Connection connection(*state, std::move(queue.sender));
  std::thread writer;
  try {
    writer = std::thread(connection_writer, socket, std::move(queue.receiver));
  } catch (const std::system_error& e) {
    console_line(fmt::format("could not start connection writer: {}", e.what()));
    return;
  }

  try {
    read_lines(*socket, connection, state->tree_budget);
  } catch (const std::bad_alloc&) {
    // The connection ends here like any other: its registration goes below.
  }
  socket.reset();
  connection.end();
  writer.join();
}

}  // namespace

void serve_connection(asio::ip::tcp::socket accepted, std::shared_ptr<ServiceState> state) {
  // Out of memory ends only the connection whose allocation failed; the
  // thread is detached, so an exception leaving it would end the process.
  try {
    serve(std::move(accepted), std::move(state));
  } catch (const std::bad_alloc&) {
  }
}

}  // namespace ostrel_service
