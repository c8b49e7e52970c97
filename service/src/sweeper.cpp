#include <algorithm>
#include <new>
#include <thread>

#include "ostrel_service/console.hpp"
#include "ostrel_service/state.hpp"

namespace ostrel_service {

namespace {

// How long a record has been silent at `now`. While its connection's reader
// waits for an invoke's answer the clock stands at the begin of that wait. A
// last_seen after that counts as no time elapsed.
Clock::duration silent_for(const InstanceRecord& record, Clock::time_point now) {
  if (record.owner && record.owner->waiting_since) now = std::min(now, *record.owner->waiting_since);
  return now > record.last_seen ? now - record.last_seen : Clock::duration::zero();
}

}  // namespace

std::vector<std::string> sweep_stale(ServiceState& state, Clock::time_point now) {
  // The owner of each evicted record is kept until its connections entry is
  // dealt with: a register of the same name elsewhere may come in between,
  // and its entry must stay.
  std::vector<std::string> evicted;
  std::vector<std::shared_ptr<ConnectionMark>> owners;
  {
    const std::lock_guard lock(state.instances_mutex);
    for (auto it = state.instances.begin(); it != state.instances.end();) {
      if (silent_for(it->second, now) > STALE_AFTER) {
        owners.push_back(it->second.owner);
        evicted.push_back(it->first);
        it = state.instances.erase(it);
      } else {
        ++it;
      }
    }
  }
  if (evicted.empty()) return evicted;
  const std::lock_guard lock(state.connections_mutex);
  for (std::size_t k = 0; k < evicted.size(); ++k) {
    const auto entry = state.connections.find(evicted[k]);
    if (entry != state.connections.end() && entry->second.owner == owners[k]) state.connections.erase(entry);
    console_line("evicted stale instance " + console_name(evicted[k]));
  }
  return evicted;
}

void begin_reader_wait(ServiceState& state, const std::shared_ptr<ConnectionMark>& mark, Clock::time_point now) {
  const std::lock_guard lock(state.instances_mutex);
  mark->waiting_since = now;
}

void end_reader_wait(ServiceState& state, const std::shared_ptr<ConnectionMark>& mark, Clock::time_point now) {
  // Moved on and released under one lock, so the sweeper never sees the wait
  // gone while last_seen still counts the wait as silence.
  const std::lock_guard lock(state.instances_mutex);
  const auto since = mark->waiting_since.value_or(now);
  mark->waiting_since.reset();
  for (auto& [name, record] : state.instances) {
    if (record.owner != mark) continue;
    // The part of the wait after last_seen is taken out of its silence; a
    // publish from elsewhere during the wait leaves none of it to count.
    const auto paused_from = std::max(since, record.last_seen);
    if (now > paused_from) record.last_seen += now - paused_from;
  }
}

ReaderWaitScope::ReaderWaitScope(ServiceState& state, std::shared_ptr<ConnectionMark> mark)
    : state_(state), mark_(std::move(mark)) {
  begin_reader_wait(state_, mark_, Clock::now());
}

ReaderWaitScope::~ReaderWaitScope() { end_reader_wait(state_, mark_, Clock::now()); }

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
