/*
 * Connects any number of LineSender copies to one LineReceiver through a shared LineQueueState: a
 * list of lines bounded by max_bytes and, when given, by an OutputBudget shared among queues. A
 * sender first takes room (take_room waits up to REPLY_ROOM_WAIT, while try_room and offer never
 * wait), and send then moves the line into the list. The receiver's next pops lines, and written
 * gives their budget bytes back. Each line counts as its length plus one. When the budget is full,
 * reserve shuts down holders that have shown no progress for stall_after_ and whose peer's
 * acknowledged count has not moved.
 */
#include "ostrel_service/line_queue.hpp"

#include <algorithm>
#include <utility>

#include "platform/memory.hpp"

namespace ostrel_service {

namespace detail {

// Takes the hook out under hook_mutex and calls it outside that lock, so it runs at most once; a
// later call, or one after close, finds nothing to run.
void LineQueueState::fire_shut_down() {
  std::function<void()> hook;
  {
    const std::lock_guard lock(hook_mutex);
    hook = std::move(shut_down);
    shut_down = nullptr;
  }
  if (hook) hook();
}

// Holds hook_mutex through the call so close cannot clear the hook midway; gives nothing when no
// hook was given or close cleared it.
std::optional<std::uint64_t> LineQueueState::read_peer_taken() {
  const std::lock_guard lock(hook_mutex);
  if (!peer_taken) return std::nullopt;
  return peer_taken();
}

// Returns whatever budget bytes this queue still holds when the state's last owner lets it go.
LineQueueState::~LineQueueState() {
  if (budget) budget->give_back_all(*this);
}

}  // namespace detail

std::size_t OutputBudget::used() const {
  const std::lock_guard lock(mutex_);
  return used_;
}

std::size_t OutputBudget::peak() const {
  const std::lock_guard lock(mutex_);
  return peak_;
}

// Returns false at once for a size above the whole capacity, once this queue is evicted, or at the
// deadline. A queue's first reservation while it holds nothing adds it to holders_ and starts its
// stall clock and peer-count baseline.
bool OutputBudget::reserve(detail::LineQueueState& queue, std::size_t size, Clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  if (size > capacity_) return false;
  for (;;) {
    if (queue.evicted) return false;
    const auto now = Clock::now();
    if (used_ + size <= capacity_) {
      used_ += size;
      peak_ = std::max(peak_, used_);
      if (queue.budget_held == 0) {
        holders_.push_back(&queue);
        queue.last_progress = now;
        queue.peer_taken_then = queue.read_peer_taken();
      }
      queue.budget_held += size;
      return true;
    }
    // Eviction runs before the deadline check, so even a zero-wait reservation can shut down
    // stalled holders and free room for later calls.
    evict_stalled(queue, now);
    if (now >= deadline) return false;
    // Room comes back as writers finish lines or end; a holder that is not
    // stalled yet may become so before then.
    auto wake = deadline;
    for (const auto* holder : holders_)
      if (holder != &queue && !holder->evicted) wake = std::min(wake, holder->last_progress + stall_after_);
    // With stall_after_ of 5 s and another holder that last progressed 2 s ago, it wakes in 3 s to
    // check that holder again, unless the deadline or a give back comes first; the 1 ms floor
    // keeps it from spinning.
    room_.wait_until(lock, std::max(wake, now + std::chrono::milliseconds(1)));
  }
}

// Caller holds mutex_. The reserving queue passed as except is never evicted by its own call.
void OutputBudget::evict_stalled(const detail::LineQueueState& except, Clock::time_point now) {
  for (auto* holder : holders_) {
    if (holder == &except || holder->evicted || now - holder->last_progress < stall_after_) continue;
    // A writer blocked in a send hears of the peer's reading only once much
    // of the socket's buffer has drained (Linux wakes it when free room
    // reaches half of what is queued, a megabyte or more on a large buffer);
    // the OS's own count shows every byte the peer took meanwhile.
    const auto taken = holder->read_peer_taken();
    // Only a known count that differs from the stored one counts as progress; a holder whose hook
    // gives no count is evicted once stalled.
    if (taken && taken != holder->peer_taken_then) {
      holder->peer_taken_then = taken;
      holder->last_progress = now;
      continue;
    }
    // Shutting the connection down wakes its writer, which gives the room
    // back as it ends.
    holder->evicted = true;
    holder->fire_shut_down();
  }
}

// Clamped to what the queue holds, so a repeated give back cannot take bytes that belong to other
// queues. At zero the queue leaves holders_ and is no longer watched for stalls.
void OutputBudget::give_back(detail::LineQueueState& queue, std::size_t size, bool written) {
  const std::lock_guard lock(mutex_);
  size = std::min(size, queue.budget_held);
  used_ -= size;
  queue.budget_held -= size;
  if (queue.budget_held == 0) {
    std::erase(holders_, &queue);
  } else if (written) {
    // Lines wait behind it: its last bytes count as progress like the others.
    queue.last_progress = Clock::now();
    queue.peer_taken_then = queue.read_peer_taken();
  }
  // Wakes every reserve waiter, since freed bytes may satisfy any of them.
  room_.notify_all();
}

// Called by close and by the state's destructor; a repeat finds nothing held and changes nothing.
void OutputBudget::give_back_all(detail::LineQueueState& queue) {
  const std::lock_guard lock(mutex_);
  used_ -= queue.budget_held;
  queue.budget_held = 0;
  std::erase(holders_, &queue);
  room_.notify_all();
}

// Reads the peer count before taking mutex_, so the hook runs outside the budget lock, then
// restarts the stall clock.
void OutputBudget::progress(detail::LineQueueState& queue) {
  const auto taken = queue.read_peer_taken();
  const std::lock_guard lock(mutex_);
  queue.last_progress = Clock::now();
  queue.peer_taken_then = taken;
}

// Each sender holding state is counted in senders; next ends once the count is zero and the list
// is empty.
LineSender::LineSender(std::shared_ptr<detail::LineQueueState> state) : state_(std::move(state)) {
  if (state_) {
    const std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
}

LineSender::LineSender(const LineSender& other) : LineSender(other.state_) {}

// The moved-from sender keeps no state, so the count stays as it was.
LineSender::LineSender(LineSender&& other) noexcept : state_(std::move(other.state_)) {}

// Taking the argument by value routes copy and move assignment through the constructors, which
// already did the counting.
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
    // Waking at the last sender lets a waiting next return nothing once the list is empty.
    if (--state_->senders == 0) state_->ready.notify_all();
  }
  state_.reset();
}

// Under the queue's lock. One line larger than the bound still goes when
// nothing else waits, so a large reply to a reading peer is never refused.
bool LineSender::fits_queue(std::size_t size) const {
  // With max_bytes 1000 and 900 queued, a 101-byte line is refused, but with nothing queued a
  // 5000-byte line goes.
  return state_->queued_bytes == 0 || state_->queued_bytes + size <= state_->max_bytes;
}

// Puts a line whose room is taken (when the queue has a budget) into the queue.
LineSender::Offer LineSender::put(std::string line, std::size_t size, bool reserved) const {
  {
    const std::lock_guard lock(state_->mutex);
    // After the writer ended, the line is dropped and its reserved budget bytes go back.
    if (!state_->writer_ended) {
      state_->queued_bytes += size;
      state_->lines.push_back(std::move(line));
      state_->ready.notify_one();
      return Offer::Queued;
    }
  }
  if (reserved) state_->budget->give_back(*state_, size);
  return Offer::WriterEnded;
}

// Drops queued lines, wakes the receiver and fires shut_down; it returns false so callers can pass
// it on as their send result.
bool LineSender::give_up() const {
  {
    const std::lock_guard lock(state_->mutex);
    state_->writer_ended = true;
    state_->lines.clear();
    state_->queued_bytes = 0;
    state_->ready.notify_all();
  }
  state_->fire_shut_down();
  return false;
}

// Checks the queue bound and then the budget before the line is built. Either refusal gives up the
// whole queue rather than holding the sender. Without a budget the Room holds 0 bytes.
std::optional<LineSender::Room> LineSender::take_room(std::size_t line_bytes) const {
  if (!state_) return std::nullopt;
  const std::size_t size = line_bytes + 1;
  {
    std::unique_lock lock(state_->mutex);
    if (state_->writer_ended) return std::nullopt;
    if (!fits_queue(size)) {
      // Unlocked first, since give_up takes the same mutex.
      lock.unlock();
      give_up();
      return std::nullopt;
    }
  }
  if (state_->budget == nullptr) return Room(state_, 0);
  if (!state_->budget->reserve(*state_, size, std::chrono::steady_clock::now() + REPLY_ROOM_WAIT)) {
    give_up();
    return std::nullopt;
  }
  return Room(state_, size);
}

// Never waits and leaves the queue running when it refuses, so the caller may drop this line and
// go on.
std::optional<LineSender::Room> LineSender::try_room(std::size_t line_bytes) const {
  if (!state_) return std::nullopt;
  const std::size_t size = line_bytes + 1;
  {
    const std::lock_guard lock(state_->mutex);
    if (state_->writer_ended || !fits_queue(size)) return std::nullopt;
  }
  if (state_->budget == nullptr) return Room(state_, 0);
  if (!state_->budget->reserve(*state_, size, std::chrono::steady_clock::now())) return std::nullopt;
  return Room(state_, size);
}

bool LineSender::send(std::string line, Room room) const {
  if (!state_ || room.state_ != state_) return false;
  const std::size_t size = line.size() + 1;
  const bool budgeted = state_->budget != nullptr;
  // A room of 101 for a 60-byte line (size 61) returns 40; a 120-byte line (size 121) in that room
  // reserves 20 more.
  if (budgeted) {
    // The room now belongs to the line: what it does not need goes back, and
    // a line longer than its room (never written so) takes the rest first.
    if (room.bytes_ > size) state_->budget->give_back(*state_, room.bytes_ - size);
    else if (room.bytes_ < size &&
             !state_->budget->reserve(*state_, size - room.bytes_,
                                      std::chrono::steady_clock::now() + REPLY_ROOM_WAIT)) {
      return give_up();
    }
    // Zeroed so the Room's destructor returns nothing; the bytes now travel with the line and come
    // back through written or put.
    room.bytes_ = 0;
  }
  return put(std::move(line), size, budgeted) == Offer::Queued;
}

bool LineSender::send(std::string line) const {
  const std::size_t bytes = line.size();
  // Reserves exactly the line's own size, so send has nothing to adjust.
  auto room = take_room(bytes);
  return room && send(std::move(line), std::move(*room));
}

LineSender::Room::Room(Room&& other) noexcept
    : state_(std::move(other.state_)), bytes_(std::exchange(other.bytes_, 0)) {}

LineSender::Room& LineSender::Room::operator=(Room&& other) noexcept {
  if (this != &other) {
    // Moving the old room into a local returns its bytes through the destructor before this one
    // takes over the other's.
    Room dropped(std::move(*this));
    state_ = std::move(other.state_);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

LineSender::Room::~Room() {
  // A Room that is never used returns its bytes here.
  if (state_ && bytes_ > 0 && state_->budget) state_->budget->give_back(*state_, bytes_);
}

bool LineSender::could_ever_send(std::size_t line_bytes) const {
  if (!state_) return false;
  // Its size, line_bytes plus one, must fit the whole capacity: a capacity of 100 allows at most
  // 99 bytes.
  return !state_->budget || line_bytes < state_->budget->capacity();
}

// Never waits and never gives up the queue: WouldNotFit leaves everything as it was, and
// WriterEnded means the line was dropped.
LineSender::Offer LineSender::offer(std::string line) const {
  if (!state_) return Offer::WriterEnded;
  const std::size_t size = line.size() + 1;
  {
    const std::lock_guard lock(state_->mutex);
    if (state_->writer_ended) return Offer::WriterEnded;
    if (!fits_queue(size)) return Offer::WouldNotFit;
  }
  const bool budgeted = state_->budget != nullptr;
  if (budgeted && !state_->budget->reserve(*state_, size, std::chrono::steady_clock::now())) return Offer::WouldNotFit;
  return put(std::move(line), size, budgeted);
}

std::optional<std::string> LineReceiver::next() {
  // The flag is set in written, and the free memory is returned at the start of the next call
  // rather than there.
  if (large_line_written_) {
    large_line_written_ = false;
    platform::return_free_memory();
  }
  std::unique_lock lock(state_->mutex);
  // Queued lines still come out after the last sender goes, but not after writer_ended, which
  // clears them.
  state_->ready.wait(lock, [&] { return !state_->lines.empty() || state_->senders == 0 || state_->writer_ended; });
  if (state_->lines.empty()) return std::nullopt;
  std::string line = std::move(state_->lines.front());
  state_->lines.pop_front();
  // Matches put's count of length plus one, so an emptied list brings queued_bytes back to 0.
  state_->queued_bytes -= line.size() + 1;
  return line;
}

void LineReceiver::progress() {
  if (state_->budget) state_->budget->progress(*state_);
}

void LineReceiver::written(const std::string& line) {
  if (line.size() >= RETURN_MEMORY_FROM_BYTES) large_line_written_ = true;
  // Passing written as true restarts the stall clock while other lines still hold room.
  if (state_->budget) state_->budget->give_back(*state_, line.size() + 1, true);
}

// Senders then see writer_ended, the cleared hooks keep later evictions and counts away from this
// connection, and all held budget goes back.
void LineReceiver::close() {
  if (!state_) return;
  {
    const std::lock_guard lock(state_->mutex);
    state_->writer_ended = true;
    state_->lines.clear();
    state_->queued_bytes = 0;
  }
  {
    const std::lock_guard lock(state_->hook_mutex);
    state_->shut_down = nullptr;
    state_->peer_taken = nullptr;
  }
  if (state_->budget) state_->budget->give_back_all(*state_);
}

// A null budget leaves max_bytes as the only bound and makes every Room carry 0 bytes; an empty
// peer_taken makes every count unknown.
LineQueue make_line_queue(std::function<void()> shut_down, std::size_t max_bytes, std::shared_ptr<OutputBudget> budget,
                          std::function<std::optional<std::uint64_t>()> peer_taken) {
  auto state = std::make_shared<detail::LineQueueState>();
  state->shut_down = std::move(shut_down);
  state->peer_taken = std::move(peer_taken);
  state->max_bytes = max_bytes;
  state->budget = std::move(budget);
  // The LineSender made here is the first counted sender, and copies of it add to the count.
  LineQueue queue{LineSender(state), std::make_unique<LineReceiver>(state)};
  return queue;
}

}  // namespace ostrel_service
