#include "service_proto/client.hpp"

#include <array>
#include <condition_variable>
#include <mutex>
#include <new>

#include <fmt/format.h>

#include "platform/env.hpp"
#include "platform/os_info.hpp"
#include "platform/socket.hpp"
#include "platform/thread_name.hpp"
#include "service_proto/coding.hpp"
#include "service_proto/framing.hpp"

namespace service_proto {

using Clock = std::chrono::steady_clock;

struct ServiceClient::Shared {
  std::string address;
  std::string instance_id;
  InstanceContext context;
  std::vector<std::string> abilities;
  std::shared_ptr<const AbilityHandler> handler;
  ClientOptions options;
  std::shared_ptr<AnalysisSlot> analysis;
  std::shared_ptr<std::atomic<bool>> running;
  std::shared_ptr<std::atomic<bool>> connected;
  // Woken once, by stop(): every wait of every thread of this client ends.
  platform::Waker waker;
  // Whose turn it is to write on the connection. A client has one
  // connection open at a time (its publisher is joined before the next
  // connects), so one turn serves them all.
  std::mutex write_mutex;
  std::condition_variable write_turn_changed;
  bool writing = false;  // guarded by write_mutex
};

namespace {

using Shared = ServiceClient::Shared;

// One connection's write side, shared by the client thread (register,
// invoke answers) and that connection's publisher. A line and its line feed
// go out in one turn, so lines never interleave. A room that accepts and
// then stops reading fills the socket, and the turn's holder waits in its
// send for good; the other thread waits for the turn. Both waits end when
// the client is stopped (the send by the waker, the turn by stop() below),
// so dropping the client never waits on the room.
struct ConnectionWriter {
  explicit ConnectionWriter(platform::TcpStream s) : stream(std::move(s)) {}

  std::error_code send_line(Shared& s, std::string text) {
    text.push_back('\n');
    {
      std::unique_lock lock(s.write_mutex);
      s.write_turn_changed.wait(lock, [&] { return !s.writing || !s.running->load(); });
      if (!s.running->load()) return std::make_error_code(std::errc::operation_canceled);
      s.writing = true;
    }
    const std::error_code ec = stream.send_all(text, s.waker);
    {
      const std::lock_guard lock(s.write_mutex);
      s.writing = false;
    }
    s.write_turn_changed.notify_all();
    return ec;
  }

  platform::TcpStream stream;
  // Cleared when the connection ends; the publisher stops at its next cycle.
  std::atomic<bool> open{true};
};

// Ends every wait for a turn; `running` is already false.
void stop_writers(Shared& s) noexcept {
  { const std::lock_guard lock(s.write_mutex); }
  s.write_turn_changed.notify_all();
}

std::string register_line(const Shared& s) {
  return write_request(request::Register{PROTOCOL_VERSION, s.instance_id, s.context, s.abilities});
}

bool is_silent(const TrackAnalysis& a) { return a.revision == 0 || !(a.lufs > kSilenceDb); }

void publisher_loop(const std::shared_ptr<Shared>& s, const std::shared_ptr<ConnectionWriter>& writer) noexcept {
  try {
    std::uint64_t last_sent_revision = 0;
    auto last_silent_send = Clock::now() - s->options.silent_interval;
    // Register went out just before this thread started.
    auto last_renewal = Clock::now();
    while (s->running->load() && writer->open.load()) {
      if (s->waker.sleep_for(s->options.publish_cycle)) break;
      if (!writer->open.load()) break;
      const auto copy = s->analysis->read();
      if (!copy) continue;
      const auto now = Clock::now();
      // A gap this long (a suspended machine, a stalled write) may have got
      // the instance evicted; the service ignores publications of instances
      // it does not hold, so register again first.
      if (now - last_renewal >= s->options.assume_forgotten_after) {
        if (writer->send_line(*s, register_line(*s))) break;
        last_renewal = now;
      }
      bool send = false;
      if (copy->revision != last_sent_revision) {
        if (!is_silent(*copy)) {
          send = true;
        } else if (now - last_silent_send >= s->options.silent_interval) {
          last_silent_send = now;
          send = true;
        }
      }
      // Nothing new for a while (transport stopped, bypass, silence): the
      // current slot again, so that the service keeps the instance.
      if (!send && now - last_renewal >= s->options.keep_alive) send = true;
      if (!send) continue;
      if (writer->send_line(*s, write_request(request::Publish{s->instance_id, sanitize_analysis(*copy)}))) break;
      last_sent_revision = copy->revision;
      last_renewal = now;
    }
  } catch (...) {
    // Out of memory while formatting: this connection publishes no more.
  }
}

AbilityAnswer call_handler(const Shared& s, const request::Invoke& invoke) {
  if (!s.handler || !*s.handler) {
    return AbilityAnswer::error(
        fmt::format("{} declared {} but registered no handler for it", s.instance_id, invoke.ability));
  }
  try {
    return (*s.handler)(invoke.ability, invoke.args.value(), *s.running);
  } catch (const std::bad_alloc&) {
    return AbilityAnswer::error("out of memory");
  } catch (const std::exception& e) {
    return AbilityAnswer::error(fmt::format("{} failed: {}", invoke.ability, e.what()));
  } catch (...) {
    return AbilityAnswer::error(fmt::format("{} failed", invoke.ability));
  }
}

void handle_line(Shared& s, ConnectionWriter& writer, const std::string& line) {
  // Snapshot replies are dropped, so their summaries are not kept.
  auto message = parse_message(line, Family::Response, false);
  if (!message) return;
  if (auto* response = std::get_if<Response>(&*message)) {
    if (std::holds_alternative<response::Registered>(*response)) s.connected->store(true);
    return;
  }
  auto* invoke = std::get_if<request::Invoke>(&std::get<Request>(*message));
  if (invoke == nullptr) return;
  AbilityAnswer answer = call_handler(s, *invoke);
  // A client being stopped tears the connection down; the answer is moot.
  if (!s.running->load()) return;
  std::string text;
  try {
    text = answer.ok ? write_response(response::Invoked{invoke->id, std::move(answer.result)})
                     : write_response(response::Error{invoke->id, std::move(answer.message)});
  } catch (...) {
    return;  // cannot be written: dropped, reading goes on
  }
  (void)writer.send_line(s, std::move(text));
}

// Reads and handles lines until the stream ends, a read fails, the client is
// stopped, a line is not UTF-8 or a line grows past kMaxLineBytes.
void read_lines(Shared& s, ConnectionWriter& writer) {
  LineSplitter splitter;
  std::array<char, 8192> buffer;
  std::string line;
  auto handle = [&](const std::string& text) {
    if (!is_valid_utf8(text)) return false;
    if (!is_blank_line(text)) handle_line(s, writer, text);
    return true;
  };
  for (;;) {
    std::error_code ec;
    const std::size_t n = writer.stream.read_some(buffer, s.waker, ec);
    if (ec) return;
    if (n == 0) {
      if (auto last = splitter.finish()) handle(*last);
      return;
    }
    splitter.feed(std::string_view(buffer.data(), n));
    for (;;) {
      const auto status = splitter.next(line);
      if (status == LineSplitter::Status::TooLong) return;
      if (status == LineSplitter::Status::NeedMore) break;
      if (!handle(line)) return;
      if (!s.running->load()) return;
    }
  }
}

// One connection from connect to close. False when the client must end for
// good (its publisher could not be started).
bool serve_connection(const std::shared_ptr<Shared>& s) {
  std::error_code ec;
  platform::TcpStream stream = platform::TcpStream::connect(s->address, s->options.connect_timeout, s->waker, ec);
  if (ec || !stream.is_open()) return true;
  stream.set_no_delay();
  if (s->options.send_buffer_bytes > 0) stream.set_send_buffer_size(s->options.send_buffer_bytes);
  auto writer = std::make_shared<ConnectionWriter>(std::move(stream));
  if (writer->send_line(*s, register_line(*s))) return true;

  std::thread publisher;
  try {
    publisher = std::thread([s, writer] { publisher_loop(s, writer); });
  } catch (...) {
    return false;
  }
  try {
    read_lines(*s, *writer);
  } catch (...) {
    // Out of memory while reading: the connection ends like on a read error.
  }
  // Whatever ended the connection: no more publications on it, a write
  // blocked in the publisher returns, and the publisher is gone before a new
  // connection registers the same id.
  s->connected->store(false);
  writer->open.store(false);
  writer->stream.shutdown();
  publisher.join();
  return true;
}

void client_main(const std::shared_ptr<Shared>& s) noexcept {
  platform::set_current_thread_name("ostrel-audio-service-client");
  while (s->running->load()) {
    bool go_on = true;
    try {
      go_on = serve_connection(s);
    } catch (...) {
      // Out of memory before the connection was up: try again later.
    }
    s->connected->store(false);
    if (!go_on || !s->running->load()) break;
    if (s->waker.sleep_for(s->options.retry_pause)) break;
  }
}

std::atomic<std::uint64_t> g_instance_counter{0};

}  // namespace

std::string make_instance_id(std::string_view product) {
  const std::uint64_t counter = g_instance_counter.fetch_add(1);
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = since_epoch.count() < 0
                      ? std::uint64_t{0}
                      : static_cast<std::uint64_t>(
                            std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
  return fmt::format("{}-{}-{}-{}", product, platform::process_id(), counter, ns);
}

std::string service_address() {
  return platform::env_var_utf8(kServiceBindVariable).value_or(std::string(DEFAULT_SERVICE_ADDR));
}

ServiceClient::~ServiceClient() { join(); }

void ServiceClient::stop() noexcept {
  if (running_) running_->store(false);
  if (!shared_) return;
  shared_->waker.wake();
  stop_writers(*shared_);
}

void ServiceClient::join() noexcept {
  stop();
  if (thread_.joinable()) thread_.join();
}

std::unique_ptr<ServiceClient> spawn_client(std::string address, InstanceContext context,
                                            std::vector<std::string> abilities,
                                            std::shared_ptr<const AbilityHandler> handler, ClientOptions options) {
  std::unique_ptr<ServiceClient> client(new ServiceClient());
  client->instance_id_ = make_instance_id(context.product);
  client->analysis_ = std::make_shared<AnalysisSlot>();
  client->running_ = std::make_shared<std::atomic<bool>>(true);
  client->connected_ = std::make_shared<std::atomic<bool>>(false);
  auto shared = std::make_shared<Shared>();
  shared->address = std::move(address);
  shared->instance_id = client->instance_id_;
  shared->context = std::move(context);
  shared->abilities = std::move(abilities);
  shared->handler = std::move(handler);
  shared->options = options;
  shared->analysis = client->analysis_;
  shared->running = client->running_;
  shared->connected = client->connected_;
  client->shared_ = shared;
  // Without a wake descriptor a blocked read could not be ended at stop:
  // such a client stays inert rather than risk outliving its instance.
  if (!shared->waker.ok()) return client;
  try {
    client->thread_ = std::thread([shared] { client_main(shared); });
  } catch (...) {
    // No thread: the handle is inert and nothing is ever sent for it.
  }
  return client;
}

std::unique_ptr<ServiceClient> start_client(InstanceContext context, std::vector<std::string> abilities,
                                            std::shared_ptr<const AbilityHandler> handler) {
  return spawn_client(service_address(), std::move(context), std::move(abilities), std::move(handler));
}

}  // namespace service_proto
