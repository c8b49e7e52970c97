#include "ostrel_service/connection.hpp"

#include <array>
#include <memory>
#include <new>
#include <thread>

#include <fmt/format.h>

#include "ostrel_service/console.hpp"
#include "ostrel_service/socket_handles.hpp"
#include "platform/memory.hpp"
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

  void handle_line(const std::string& line) {
    // Read once as either family; snapshot replies are dropped, so their
    // summaries are not kept.
    auto message = sp::parse_message(line, sp::Family::Request, false);
    if (!message) {
      send(sp::response::Error{std::nullopt, "unparseable frame"});
      return;
    }
    if (auto* answer = std::get_if<sp::Response>(&*message)) {
      route_answer(state_, std::move(*answer), own_.queue());
      return;
    }
    auto& request = std::get<sp::Request>(*message);
    if (auto reply = std::visit([&](auto& r) { return handle(r); }, request)) {
      // The request (an invoke's args) is gone before the reply is queued.
      message.reset();
      send(std::move(*reply));
    }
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

  void send(sp::Response reply) {
    std::string line = sp::write_response(reply);
    // An answer's result is gone once encoded.
    reply = sp::response::Ok{};
    const std::size_t bytes = line.size();
    if (auto room = reply_room(bytes)) own_.send(std::move(line), std::move(*room));
  }

  // Room in the output budget for a reply of `line_bytes`. While the reader
  // waits for it, it reads nothing: the publishes its client keeps sending
  // sit unread, and that silence is the service's, not the client's. Nothing
  // when the writer has ended, or when the connection was shut down for not
  // reading its replies; the reply is then dropped.
  std::optional<LineSender::Room> reply_room(std::size_t line_bytes) {
    if (auto room = own_.try_room(line_bytes)) return room;
    const ReaderWaitScope waiting(state_, mark_);
    return own_.take_room(line_bytes);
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
    auto registration = make_registration(r.instance, std::move(r.context), std::move(r.abilities));
    {
      const std::lock_guard lock(state_.connections_mutex);
      state_.connections.insert_or_assign(r.instance, ConnectionEntry{own_, mark_});
    }
    {
      const std::lock_guard lock(state_.instances_mutex);
      state_.instances.insert_or_assign(r.instance,
                                        InstanceRecord{std::move(registration), std::nullopt, Clock::now(), mark_});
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
    // The line takes its room in the output budget before the registry is
    // read, so however many connections ask at once, one waiting for room
    // holds nothing and one being written holds outside the budget only its
    // view of the registry (SnapshotView); no snapshot waits for another.
    for (std::size_t bound = snapshot_line_bound(state_);; bound = snapshot_line_bound(state_)) {
      // Room for more than the whole budget would never come, and asking for
      // it would end the connection as if its peer did not read.
      if (!own_.could_ever_send(bound)) return oversized_snapshot();
      auto room = reply_room(bound);
      if (!room) return std::nullopt;
      if (auto view = take_snapshot(state_, bound)) {
        own_.send(write_snapshot(*view), std::move(*room));
        return std::nullopt;
      }
      // The registry grew while the room was found: room for its new size.
    }
  }

  // A registry whose snapshot may take more than the whole output budget:
  // the bound counts every analysis at its longest, so the line is written
  // to learn its length. Such lines are held outside the budget one at a
  // time, under the gate. One that fits after all is sent like any other;
  // one that does not is no fault of the client's, which is told so and
  // keeps its connection and its registration.
  std::optional<sp::Response> oversized_snapshot() {
    std::optional<sp::Response> refusal;
    {
      // The wait for the gate and the writing are the service's time, not
      // the client's silence.
      const ReaderWaitScope waiting(state_, mark_);
      const std::lock_guard gate(state_.snapshot_mutex);
      std::string line = write_snapshot(*take_snapshot(state_));
      if (own_.could_ever_send(line.size())) {
        own_.send(std::move(line));
      } else {
        refusal = sp::response::Error{std::nullopt,
                                      fmt::format("snapshot of {} bytes is too large to send", line.size())};
      }
    }
    platform::return_free_memory();
    return refusal;
  }

  std::optional<sp::Response> handle(sp::request::Invoke& r) {
    const ReaderWaitScope waiting(state_, mark_);
    return forward_invoke(state_, std::move(r), INVOKE_TIMEOUT);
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
void read_lines(asio::ip::tcp::socket& reader, Connection& connection) {
  sp::LineSplitter splitter;
  std::array<char, READ_BUFFER_SIZE> buffer;
  std::string line;
  auto handle = [&](const std::string& text) {
    if (!sp::is_valid_utf8(text)) return false;
    if (sp::is_blank_line(text)) return true;
    connection.handle_line(text);
    // What a large line's message held is freed by now; its memory goes
    // back before this thread reads on (see RETURN_MEMORY_FROM_BYTES).
    if (text.size() >= RETURN_MEMORY_FROM_BYTES) platform::return_free_memory();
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
    read_lines(*socket, connection);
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
