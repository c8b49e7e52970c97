#include <new>
#include <thread>

#include "ostrel_service/console.hpp"
#include "ostrel_service/state.hpp"

namespace ostrel_service {

std::vector<std::string> sweep_stale(ServiceState& state, Clock::time_point now) {
  std::vector<std::string> evicted;
  {
    const std::lock_guard lock(state.instances_mutex);
    for (auto it = state.instances.begin(); it != state.instances.end();) {
      // A last_seen after `now` counts as no time elapsed.
      const auto elapsed = now > it->second.last_seen ? now - it->second.last_seen : Clock::duration::zero();
      // A record whose connection's reader waits for an invoke's answer is
      // alive: its publishes are only waiting to be read.
      const auto& wait = it->second.reader_wait;
      const bool reader_waiting = wait != nullptr && wait->waits.load(std::memory_order_relaxed) > 0;
      if (elapsed > STALE_AFTER && !reader_waiting) {
        evicted.push_back(it->first);
        it = state.instances.erase(it);
      } else {
        ++it;
      }
    }
  }
  if (evicted.empty()) return evicted;
  const std::lock_guard lock(state.connections_mutex);
  for (const auto& name : evicted) {
    state.connections.erase(name);
    console_line("evicted stale instance " + console_name(name));
  }
  return evicted;
}

ReaderWaitScope::ReaderWaitScope(ServiceState& state, std::shared_ptr<ReaderWait> wait)
    : state_(state), wait_(std::move(wait)) {
  wait_->waits.fetch_add(1, std::memory_order_relaxed);
}

ReaderWaitScope::~ReaderWaitScope() {
  // Renewed and released under one lock, so the sweeper never sees the
  // marker gone while last_seen still dates from before the wait.
  const std::lock_guard lock(state_.instances_mutex);
  const auto now = Clock::now();
  for (auto& [name, record] : state_.instances)
    if (record.reader_wait == wait_) record.last_seen = now;
  wait_->waits.fetch_sub(1, std::memory_order_relaxed);
}

void stale_sweeper(std::shared_ptr<ServiceState> state) {
  for (;;) {
    std::this_thread::sleep_for(SWEEP_INTERVAL);
    try {
      sweep_stale(*state, Clock::now());
    } catch (const std::bad_alloc&) {
      // Out of memory skips a pass; the next one tries again.
    }
  }
}

}  // namespace ostrel_service
