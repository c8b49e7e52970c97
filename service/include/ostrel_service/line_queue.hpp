#pragma once

// The outgoing lines of one connection: any number of senders, one receiver
// (the connection's writer thread). The queue closes when the last sender is
// gone; sending fails once the writer has ended.
//
// Two bounds keep a peer that stops reading from making the service hold
// memory without end. Each queue is bounded by bytes: a reply that would take
// it past the bound shuts the connection down (through the hook given at
// creation, which also wakes a writer blocked in its write), and every later
// send fails. And every queue given an OutputBudget draws on it for all it
// holds, the line its writer is writing included, so what the service holds
// for output stays within one figure however many connections there are.
//
// When the budget is short, it gives up first on connections whose peers take
// nothing. Every byte a peer takes counts: each piece the writer gets out, each
// line finished, and, for a writer blocked in a send, what the OS says the
// peer has taken meanwhile.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ostrel_service {

inline constexpr std::size_t MAX_QUEUED_BYTES = std::size_t{8} << 20;
// What all connections together may hold for output, snapshot lines being
// written included (they take their room first); what comes on top is each
// snapshot's view of the registry while it is written (SnapshotView).
inline constexpr std::size_t OUTPUT_BUDGET_BYTES = std::size_t{96} << 20;
// A connection whose peer has taken no byte of its pending output for this
// long does not read; when the budget is short, its output is given up first.
// A peer that keeps taking 100 KB/s or more is never judged so: with the
// usual buffers its kernel announces room for more in steps of about 130 KB,
// 1.3 s apart at that pace, and each of them counts.
inline constexpr std::chrono::seconds OUTPUT_STALL_AFTER{2};
// Longest wait of a reply for room in the budget. Reading peers free room as
// they read, and stalled ones are dropped after OUTPUT_STALL_AFTER, so a
// reply that still finds none belongs to a peer that does not read itself.
inline constexpr std::chrono::seconds REPLY_ROOM_WAIT{15};

class OutputBudget;

namespace detail {
struct LineQueueState {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::string> lines;
  std::size_t queued_bytes = 0;
  std::size_t senders = 0;
  bool writer_ended = false;
  std::size_t max_bytes = MAX_QUEUED_BYTES;

  // The hooks have their own lock: the queue's overflow and the budget's
  // eviction may both fire the shut-down hook, the budget reads the peer's
  // count while it judges, and the writer drops both at its end.
  std::mutex hook_mutex;
  std::function<void()> shut_down;
  std::function<std::optional<std::uint64_t>()> peer_taken;
  void fire_shut_down();
  // How many bytes the peer has taken so far, by the OS's count; nothing
  // where the OS does not say, or once the writer has ended.
  std::optional<std::uint64_t> read_peer_taken();

  // Guarded by the budget's lock.
  std::shared_ptr<OutputBudget> budget;
  std::size_t budget_held = 0;  // queued lines and the line being written
  std::chrono::steady_clock::time_point last_progress{};
  std::optional<std::uint64_t> peer_taken_then;  // the peer's count at last_progress
  bool evicted = false;

  ~LineQueueState();
};
}  // namespace detail

// Room for output shared by every connection's queue.
class OutputBudget {
 public:
  using Clock = std::chrono::steady_clock;
  explicit OutputBudget(std::size_t capacity = OUTPUT_BUDGET_BYTES, Clock::duration stall_after = OUTPUT_STALL_AFTER)
      : capacity_(capacity), stall_after_(stall_after) {}
  OutputBudget(const OutputBudget&) = delete;
  OutputBudget& operator=(const OutputBudget&) = delete;

  std::size_t capacity() const { return capacity_; }
  std::size_t used() const;
  // The most ever held at once.
  std::size_t peak() const;

 private:
  friend class LineSender;
  friend class LineReceiver;
  friend struct detail::LineQueueState;

  // Takes `size` bytes for `queue`, waiting until `deadline` for room. While
  // there is none, connections whose peers have stalled are shut down; their
  // writers give the room back as they end.
  bool reserve(detail::LineQueueState& queue, std::size_t size, Clock::time_point deadline);
  // `written`: the room was a line's that is now out.
  void give_back(detail::LineQueueState& queue, std::size_t size, bool written = false);
  void give_back_all(detail::LineQueueState& queue);
  // The peer took bytes: noted with the OS's count at this moment.
  void progress(detail::LineQueueState& queue);
  // Under mutex_.
  void evict_stalled(const detail::LineQueueState& except, Clock::time_point now);

  const std::size_t capacity_;
  const Clock::duration stall_after_;
  mutable std::mutex mutex_;
  std::condition_variable room_;
  std::size_t used_ = 0;
  std::size_t peak_ = 0;
  std::vector<detail::LineQueueState*> holders_;  // the queues holding room
};

class LineSender {
 public:
  // Room in the output budget taken for a line before it is built, so that
  // what the line holds while it is written counts within the budget. Goes
  // back when dropped unused.
  class Room {
   public:
    Room(Room&& other) noexcept;
    Room& operator=(Room&& other) noexcept;
    Room(const Room&) = delete;
    Room& operator=(const Room&) = delete;
    ~Room();
    // Bytes taken, line feed included.
    std::size_t bytes() const { return bytes_; }

   private:
    friend class LineSender;
    Room(std::shared_ptr<detail::LineQueueState> state, std::size_t bytes) : state_(std::move(state)), bytes_(bytes) {}
    std::shared_ptr<detail::LineQueueState> state_;
    std::size_t bytes_ = 0;
  };

  LineSender() = default;
  explicit LineSender(std::shared_ptr<detail::LineQueueState> state);
  LineSender(const LineSender& other);
  LineSender(LineSender&& other) noexcept;
  LineSender& operator=(LineSender other) noexcept;
  ~LineSender();

  // For the connection's replies to its own peer. False when the writer has
  // ended, or when the line does not fit: over the queue's bound, or no room
  // in the output budget within REPLY_ROOM_WAIT (or ever, for a line larger
  // than the budget). A line that does not fit shuts the connection down:
  // its peer is not reading what it asked for.
  bool send(std::string line) const;

  // The two halves of send(), for a reply whose length is known before it
  // is built. Room for a line of up to `line_bytes` bytes: take_room() waits
  // and fails as send() would (shutting the connection down), try_room()
  // neither waits nor shuts anything down. Nothing when there is no room
  // (or the writer has ended).
  std::optional<Room> take_room(std::size_t line_bytes) const;
  std::optional<Room> try_room(std::size_t line_bytes) const;
  // Queues `line` in room taken for it; room it does not use goes back.
  bool send(std::string line, Room room) const;

  enum class Offer { Queued, WouldNotFit, WriterEnded };
  // For lines put in on another connection's behalf: never waits and never
  // ends this connection. WouldNotFit when the queue's bound or the output
  // budget has no room for the line now (the line is dropped); the sender
  // decides what that costs (a forwarded invoke is refused to its caller).
  Offer offer(std::string line) const;

  // False for a line (without its line feed) that the output budget could
  // never hold, being larger than all of it: send() would refuse it and shut
  // the connection down. A line over the queue's own bound is not one of
  // those: alone in the queue it goes.
  bool could_ever_send(std::size_t line_bytes) const;

  // False for a default-constructed sender that belongs to no queue.
  explicit operator bool() const { return state_ != nullptr; }

  // Which queue the sender puts lines into (the same for every sender of one
  // connection); valid as an identity while some sender of that queue lives.
  const void* queue() const noexcept { return state_.get(); }

 private:
  void release() noexcept;
  bool give_up() const;
  bool fits_queue(std::size_t size) const;
  Offer put(std::string line, std::size_t size, bool reserved) const;
  std::shared_ptr<detail::LineQueueState> state_;
};

// A written line at least this long has its memory handed back to the
// system once it is freed (platform::return_free_memory). The allocator
// would otherwise keep it in the heap of the thread that freed it, and each
// writer thread could come to hold the largest line it ever wrote.
inline constexpr std::size_t RETURN_MEMORY_FROM_BYTES = std::size_t{1} << 20;

class LineReceiver {
 public:
  explicit LineReceiver(std::shared_ptr<detail::LineQueueState> state) : state_(std::move(state)) {}
  LineReceiver(const LineReceiver&) = delete;
  LineReceiver& operator=(const LineReceiver&) = delete;
  ~LineReceiver() { close(); }

  // The next line, waiting as long as needed; nothing once the queue is closed
  // and drained. The line keeps its room in the budget until written().
  std::optional<std::string> next();
  // Some bytes of the current line reached the peer.
  void progress();
  // The line from next() is written: its room goes back to the budget, and
  // its last bytes count as progress like the others.
  void written(const std::string& line);
  // The writer has ended: later sends fail and queued lines are dropped.
  void close();

 private:
  std::shared_ptr<detail::LineQueueState> state_;
  // The last line written was large; it is freed by the time the writer asks
  // for the next one.
  bool large_line_written_ = false;
};

struct LineQueue {
  LineSender sender;
  std::unique_ptr<LineReceiver> receiver;
};

// `shut_down` is called at most once, when the queue's byte bound is exceeded
// or the budget gives up on the connection. Without a budget the queue holds
// what its own bound allows. `peer_taken`, when given, counts the bytes the
// peer has taken of what the writer wrote, a count that only grows (nothing
// where the OS cannot say); the budget asks it before it gives up on a
// connection whose writer has been blocked in one send for the stall time.
// Both are dropped when the writer ends.
LineQueue make_line_queue(std::function<void()> shut_down, std::size_t max_bytes = MAX_QUEUED_BYTES,
                          std::shared_ptr<OutputBudget> budget = nullptr,
                          std::function<std::optional<std::uint64_t>()> peer_taken = nullptr);

}  // namespace ostrel_service
