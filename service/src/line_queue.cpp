#include "ostrel_service/line_queue.hpp"

namespace ostrel_service {

LineSender::LineSender(std::shared_ptr<detail::LineQueueState> state) : state_(std::move(state)) {
  if (state_) {
    const std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
}

LineSender::LineSender(const LineSender& other) : LineSender(other.state_) {}

LineSender::LineSender(LineSender&& other) noexcept : state_(std::move(other.state_)) {}

LineSender& LineSender::operator=(LineSender other) noexcept {
  release();
  state_ = std::move(other.state_);
  return *this;
}

LineSender::~LineSender() { release(); }

void LineSender::release() noexcept {
  if (!state_) return;
  {
    const std::lock_guard lock(state_->mutex);
    if (--state_->senders == 0) state_->ready.notify_all();
  }
  state_.reset();
}

namespace {

// The one place that decides whether a line fits. One line larger than the
// bound still goes when nothing else waits, so a large reply to a reading
// peer is never refused.
bool fits(const detail::LineQueueState& state, std::size_t size) {
  return state.queued_bytes == 0 || state.queued_bytes + size <= state.max_bytes;
}

void push(detail::LineQueueState& state, std::string line, std::size_t size) {
  state.queued_bytes += size;
  state.lines.push_back(std::move(line));
  state.ready.notify_one();
}

}  // namespace

bool LineSender::send(std::string line) const {
  if (!state_) return false;
  const std::lock_guard lock(state_->mutex);
  if (state_->writer_ended) return false;
  const std::size_t size = line.size() + 1;
  if (!fits(*state_, size)) {
    state_->writer_ended = true;
    state_->lines.clear();
    state_->queued_bytes = 0;
    if (state_->shut_down) {
      auto shut_down = std::move(state_->shut_down);
      state_->shut_down = nullptr;
      shut_down();
    }
    state_->ready.notify_all();
    return false;
  }
  push(*state_, std::move(line), size);
  return true;
}

LineSender::Offer LineSender::offer(std::string line) const {
  if (!state_) return Offer::WriterEnded;
  const std::lock_guard lock(state_->mutex);
  if (state_->writer_ended) return Offer::WriterEnded;
  const std::size_t size = line.size() + 1;
  if (!fits(*state_, size)) return Offer::WouldNotFit;
  push(*state_, std::move(line), size);
  return Offer::Queued;
}

std::optional<std::string> LineReceiver::next() {
  std::unique_lock lock(state_->mutex);
  state_->ready.wait(lock, [&] { return !state_->lines.empty() || state_->senders == 0 || state_->writer_ended; });
  if (state_->lines.empty()) return std::nullopt;
  std::string line = std::move(state_->lines.front());
  state_->lines.pop_front();
  state_->queued_bytes -= line.size() + 1;
  return line;
}

void LineReceiver::close() {
  if (!state_) return;
  const std::lock_guard lock(state_->mutex);
  state_->writer_ended = true;
  state_->lines.clear();
  state_->queued_bytes = 0;
  state_->shut_down = nullptr;
}

LineQueue make_line_queue(std::function<void()> shut_down, std::size_t max_bytes) {
  auto state = std::make_shared<detail::LineQueueState>();
  state->shut_down = std::move(shut_down);
  state->max_bytes = max_bytes;
  LineQueue queue{LineSender(state), std::make_unique<LineReceiver>(state)};
  return queue;
}

}  // namespace ostrel_service
