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

bool LineSender::send(std::string line) const {
  if (!state_) return false;
  const std::lock_guard lock(state_->mutex);
  if (state_->writer_ended) return false;
  const std::size_t size = line.size() + 1;
  // One line larger than the bound still goes when nothing else waits, so a
  // large reply to a reading peer is never refused.
  if (state_->queued_bytes > 0 && state_->queued_bytes + size > state_->max_bytes) {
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
  state_->queued_bytes += size;
  state_->lines.push_back(std::move(line));
  state_->ready.notify_one();
  return true;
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
