#pragma once

// The one shared state of the service: three maps, each behind its own mutex.
// No thread ever holds two of the locks at once.
//
// The maps are ordered maps rather than hash maps: their keys come from
// clients, and ordered maps cannot be driven into collision chains; they also
// give the snapshot its byte order of names for free.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ostrel_service/line_queue.hpp"
#include "service_proto/messages.hpp"

namespace ostrel_service {

using Clock = std::chrono::steady_clock;

inline constexpr std::string_view DEFAULT_SERVICE_ADDR = "127.0.0.1:7421";
inline constexpr int LISTEN_BACKLOG = 128;
inline constexpr std::chrono::seconds SWEEP_INTERVAL{2};
inline constexpr std::chrono::seconds STALE_AFTER{10};
inline constexpr std::size_t READ_BUFFER_SIZE = 8192;
inline constexpr std::chrono::seconds INVOKE_TIMEOUT{30};

// One per connection. It tells whose a record or a connections entry is, so
// the end of a connection (or an eviction) removes only what that connection
// stored, never what another one registered under the same name since. It
// also marks the reader's wait in forward_invoke: the reader reads nothing
// meanwhile, so the publishes its client keeps sending for the names it
// registered sit unread, and that silence is the service's, not the client's.
struct ConnectionMark {
  // When the reader's current wait for an invoke's answer began; nothing
  // while it reads. Guarded by instances_mutex.
  std::optional<Clock::time_point> waiting_since;
};

// What a register declared: fixed until the next register of the name
// replaces the record, and shared, so that a snapshot lists it without a copy.
struct Registration {
  std::string instance;
  service_proto::InstanceContext context;
  std::vector<std::string> abilities;
  // Length of the summary's text up to its analysis (write_instance_summary_head).
  std::size_t summary_head_bytes = 0;
};

std::shared_ptr<const Registration> make_registration(std::string instance, service_proto::InstanceContext context,
                                                      std::vector<std::string> abilities);

struct InstanceRecord {
  std::shared_ptr<const Registration> registration;
  std::optional<service_proto::TrackAnalysis> analysis;
  Clock::time_point last_seen;
  // The registering connection; its reader's waits do not count against
  // last_seen.
  std::shared_ptr<ConnectionMark> owner = nullptr;
};

// How to reach the connection on which a name was registered.
struct ConnectionEntry {
  LineSender sender;
  std::shared_ptr<ConnectionMark> owner = nullptr;
};

// Where the answer to one forwarded invoke goes: a one-shot slot that the
// caller waits on. Closing it (the sender side went away) wakes the caller.
class ReplySlot {
 public:
  void deliver(service_proto::Response response);
  void close();
  // The answer, or nothing when the deadline passed or the slot was closed.
  std::optional<service_proto::Response> wait_until(Clock::time_point deadline);

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::optional<service_proto::Response> answer_;
  bool closed_ = false;
};

struct PendingInvoke {
  // The id the caller chose; the forwarded line carries a service-assigned id
  // instead, so two callers using the same id can never meet here.
  std::uint64_t caller_id = 0;
  std::shared_ptr<ReplySlot> slot;
  // The connection the invoke went to: only its answer is taken. Any local
  // program can connect, and forward ids are small counters, so matching by
  // id alone would let a third connection answer in the target's place.
  const void* target_queue = nullptr;
};

struct ServiceState {
  std::mutex instances_mutex;
  std::map<std::string, InstanceRecord, std::less<>> instances;

  std::mutex connections_mutex;
  std::map<std::string, ConnectionEntry, std::less<>> connections;

  std::mutex pending_mutex;
  std::map<std::uint64_t, PendingInvoke> pending;

  std::atomic<std::uint64_t> next_forward_id{1};

  // What the queues of all connections hold for output, snapshot lines
  // being built included (SnapshotView).
  std::shared_ptr<OutputBudget> output_budget = std::make_shared<OutputBudget>();
  // A snapshot line that may not fit the whole budget is written outside it
  // to learn its length: one such line at a time.
  std::mutex snapshot_mutex;
};

// One sweeper pass at `now`: removes every record silent for more than
// STALE_AFTER, drops the connections entries that the same connections stored
// under those names and writes an eviction line for each name. Returns the
// evicted names in the order written.
std::vector<std::string> sweep_stale(ServiceState& state, Clock::time_point now);

// The time a connection's reader spends waiting for an invoke's answer does
// not count against the records registered on that connection: their
// staleness clock stands still from `now` at the begin of the wait to `now`
// at its end, and runs on from where it stood.
void begin_reader_wait(ServiceState& state, const std::shared_ptr<ConnectionMark>& mark, Clock::time_point now);
void end_reader_wait(ServiceState& state, const std::shared_ptr<ConnectionMark>& mark, Clock::time_point now);

// A reader's wait for the life of the scope, on the steady clock.
class ReaderWaitScope {
 public:
  ReaderWaitScope(ServiceState& state, std::shared_ptr<ConnectionMark> mark);
  ~ReaderWaitScope();
  ReaderWaitScope(const ReaderWaitScope&) = delete;
  ReaderWaitScope& operator=(const ReaderWaitScope&) = delete;

 private:
  ServiceState& state_;
  std::shared_ptr<ConnectionMark> mark_;
};

// Body of the sweeper thread: a pass every SWEEP_INTERVAL, for ever.
[[noreturn]] void stale_sweeper(std::shared_ptr<ServiceState> state);

// What a snapshot lists, read under the instances lock: the records'
// registrations (shared, not copied) and copies of their analyses, in byte
// order of the names. Its line is written from it once the lock is let go.
struct SnapshotView {
  std::vector<std::shared_ptr<const Registration>> registrations;
  std::vector<std::optional<service_proto::TrackAnalysis>> analyses;
};

// The most bytes a snapshot's line can take now (a walk over the records,
// without copying anything).
std::size_t snapshot_line_bound(ServiceState& state);
// The view of the registry when its snapshot's line takes at most
// `max_line_bytes`; nothing when the registry has grown past that. A reply
// takes its room in the output budget for the bound first, and only then
// reads the view: a snapshot waiting for room holds nothing, and one being
// written holds outside the budget only its view (a pointer and an analysis
// per instance, and registrations replaced while it is written).
std::optional<SnapshotView> take_snapshot(ServiceState& state,
                                          std::size_t max_line_bytes = std::numeric_limits<std::size_t>::max());
// The snapshot reply's line, with the mix of the listed analyses.
std::string write_snapshot(const SnapshotView& view);
// The mix of the qualifying analyses (absent when none qualifies).
std::optional<service_proto::TrackAnalysis> compute_mix(
    const std::vector<std::optional<service_proto::TrackAnalysis>>& analyses);

// Takes the invoke by value: its args are released once the forwarded line is
// encoded, so a waiting invoke holds no copy of them but that line.
service_proto::Response forward_invoke(ServiceState& state, service_proto::request::Invoke invoke,
                                       Clock::duration timeout = INVOKE_TIMEOUT);
// `from_queue` is the queue of the connection the answer was read on
// (LineSender::queue() of its own sender).
void route_answer(ServiceState& state, service_proto::Response answer, const void* from_queue);

}  // namespace ostrel_service
