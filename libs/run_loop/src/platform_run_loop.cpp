#include "pellamy_run_loop/platform_run_loop.hpp"

#include <algorithm>
#include <limits>

#include "fatal.hpp"

namespace pellamy_run_loop {

namespace {

constexpr Duration kIdleRearm = std::chrono::seconds(3600);

// A failure escaping a posted call or timer callback has nowhere sane to go:
// the caller is the host's event loop. Say what happened, then stop.
void run_guarded(DeferredCall& call, std::string_view what) noexcept {
  try {
    call.run();
  } catch (const std::exception& e) {
    std::string message(what);
    message += " failed: ";
    message += e.what();
    detail::fatal(message);
  } catch (...) {
    std::string message(what);
    message += " failed with an unknown exception";
    detail::fatal(message);
  }
}

}  // namespace

std::shared_ptr<PlatformRunLoop> PlatformRunLoop::create(std::shared_ptr<Clock> clock) {
  std::shared_ptr<LoopBackend> backend = make_platform_backend();
  if (!backend) return nullptr;
  return create(std::move(backend), std::move(clock));
}

std::shared_ptr<PlatformRunLoop> PlatformRunLoop::create(std::shared_ptr<LoopBackend> backend,
                                                         std::shared_ptr<Clock> clock) {
  auto loop = std::make_shared<PlatformRunLoop>(PassKey{}, std::move(backend),
                                                clock ? std::move(clock) : steady_clock());
  loop->backend_->attach(loop);
  return loop;
}

PlatformRunLoop::PlatformRunLoop(PassKey, std::shared_ptr<LoopBackend> backend, std::shared_ptr<Clock> clock)
    : backend_(std::move(backend)), clock_(std::move(clock)), queue_(std::make_shared<CallQueue>(backend_)) {}

PlatformRunLoop::~PlatformRunLoop() {
  // The OS resources of the GUI thread go first (the window and its timer),
  // so nothing is delivered to a loop that is half gone.
  backend_->close();
  // Scheduled calls are discarded unrun, then the queue goes: when this was
  // its last strong reference every pending call is released unrun. A sender
  // in the middle of a push keeps it until it lets go.
  std::map<std::uint64_t, ScheduledTimer> timers = std::move(timers_);
  timers.clear();
  queue_.reset();
}

void PlatformRunLoop::handle_wake() {
  // A call may release the last reference to the loop (a final deinit posted
  // from another thread); the rest of the batch still runs, so keep it.
  std::shared_ptr<PlatformRunLoop> keep = shared_from_this();
  std::vector<DeferredCall> batch = std::move(spare_batch_);
  batch.clear();
  queue_->take_all(batch);
  for (DeferredCall& call : batch) {
    RunningCall running(*this);
    run_guarded(call, "posted call");
  }
  batch.clear();
  if (batch.capacity() > spare_batch_.capacity()) spare_batch_ = std::move(batch);
}

void PlatformRunLoop::handle_timer() {
  std::shared_ptr<PlatformRunLoop> keep = shared_from_this();
  Instant now = clock_->now();
  std::vector<std::uint64_t> due;
  for (;;) {
    due.clear();
    for (const auto& [id, timer] : timers_) {
      if (timer.deadline <= now) due.push_back(id);
    }
    if (due.empty()) break;
    for (std::uint64_t id : due) {
      DeferredCall call;
      {
        TimerMapUse use(*this);
        auto it = timers_.find(id);
        if (it == timers_.end()) continue;  // an earlier call removed it
        call = std::move(it->second.call);
        timers_.erase(it);
      }
      RunningCall running(*this);
      run_guarded(call, "timer call");
    }
    now = clock_->now();
  }
  arm_timer(next_deadline());
}

std::uint64_t PlatformRunLoop::schedule(Duration delay, DeferredCall call) {
  std::uint64_t id = next_timer_id_++;
  DeferredCall replaced;
  {
    TimerMapUse use(*this);
    Instant now = clock_->now();
    if (delay < Duration::zero()) delay = Duration::zero();
    if (delay > Instant::max() - now) detail::fatal("overflow when adding duration to instant");
    ScheduledTimer& slot = timers_[id];
    replaced = std::move(slot.call);
    slot = ScheduledTimer{std::move(call), now + delay};
  }
  replaced = DeferredCall();  // released unrun, outside the map's use
  arm_timer(next_deadline());
  return id;
}

void PlatformRunLoop::unschedule(std::uint64_t id) {
  DeferredCall removed;
  {
    TimerMapUse use(*this);
    auto it = timers_.find(id);
    if (it != timers_.end()) {
      removed = std::move(it->second.call);
      timers_.erase(it);
    }
  }
  removed = DeferredCall();
  arm_timer(next_deadline());
}

Instant PlatformRunLoop::next_deadline() const {
  Instant now = clock_->now();
  if (timers_.empty()) return now + kIdleRearm;
  Instant earliest = Instant::max();
  for (const auto& entry : timers_) earliest = std::min(earliest, entry.second.deadline);
  return earliest;
}

void PlatformRunLoop::arm_timer(Instant deadline) {
  Instant now = clock_->now();
  Duration remaining = deadline > now ? deadline - now : Duration::zero();
  // Saturate rather than wrap: a wrapped value would fire far too early and
  // keep re-arming for nothing.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(remaining).count();
  constexpr auto kMax = static_cast<long long>(std::numeric_limits<std::uint32_t>::max());
  auto armed = static_cast<std::uint32_t>(std::min<long long>(ms, kMax));
  last_armed_ms_ = armed;
  backend_->arm(armed);
}

PlatformRunLoop::TimerMapUse::TimerMapUse(PlatformRunLoop& loop) : loop_(loop) {
  if (loop_.timers_in_use_) detail::fatal("timer map modified while in use");
  loop_.timers_in_use_ = true;
}

PlatformRunLoop::TimerMapUse::~TimerMapUse() { loop_.timers_in_use_ = false; }

}  // namespace pellamy_run_loop
