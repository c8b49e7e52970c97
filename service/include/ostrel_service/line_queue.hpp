#pragma once

// The outgoing lines of one connection: any number of senders, one receiver
// (the connection's writer thread). The queue closes when the last sender is
// gone; sending fails once the writer has ended.
//
// The queue is bounded by bytes: a peer that stops reading would otherwise
// make it grow without end. When a line would take it past the bound, the
// connection is shut down (through the hook given at creation), which wakes a
// writer blocked in its write, and every later send fails.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace ostrel_service {

inline constexpr std::size_t MAX_QUEUED_BYTES = std::size_t{8} << 20;

namespace detail {
struct LineQueueState {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::string> lines;
  std::size_t queued_bytes = 0;
  std::size_t senders = 0;
  bool writer_ended = false;
  std::size_t max_bytes = MAX_QUEUED_BYTES;
  std::function<void()> shut_down;
};
}  // namespace detail

class LineSender {
 public:
  LineSender() = default;
  explicit LineSender(std::shared_ptr<detail::LineQueueState> state);
  LineSender(const LineSender& other);
  LineSender(LineSender&& other) noexcept;
  LineSender& operator=(LineSender other) noexcept;
  ~LineSender();

  // False when the writer has ended or the queue overflowed (the line is dropped).
  bool send(std::string line) const;

  enum class Offer { Queued, WouldNotFit, WriterEnded };
  // For lines put in on another connection's behalf: a line that would take
  // the queue past its bound is refused (and dropped) without ending the
  // connection, since its own peer did nothing wrong.
  Offer offer(std::string line) const;

  // False for a default-constructed sender that belongs to no queue.
  explicit operator bool() const { return state_ != nullptr; }

  // Which queue the sender puts lines into (the same for every sender of one
  // connection); valid as an identity while some sender of that queue lives.
  const void* queue() const noexcept { return state_.get(); }

 private:
  void release() noexcept;
  std::shared_ptr<detail::LineQueueState> state_;
};

class LineReceiver {
 public:
  explicit LineReceiver(std::shared_ptr<detail::LineQueueState> state) : state_(std::move(state)) {}
  LineReceiver(const LineReceiver&) = delete;
  LineReceiver& operator=(const LineReceiver&) = delete;
  ~LineReceiver() { close(); }

  // The next line, waiting as long as needed; nothing once the queue is closed
  // and drained.
  std::optional<std::string> next();
  // The writer has ended: later sends fail and queued lines are dropped.
  void close();

 private:
  std::shared_ptr<detail::LineQueueState> state_;
};

struct LineQueue {
  LineSender sender;
  std::unique_ptr<LineReceiver> receiver;
};

// `shut_down` is called at most once, under the queue's lock, when the byte
// bound is exceeded.
LineQueue make_line_queue(std::function<void()> shut_down, std::size_t max_bytes = MAX_QUEUED_BYTES);

}  // namespace ostrel_service
