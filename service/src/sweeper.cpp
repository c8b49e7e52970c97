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
      if (elapsed > STALE_AFTER) {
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

void stale_sweeper(std::shared_ptr<ServiceState> state) {
  for (;;) {
    std::this_thread::sleep_for(SWEEP_INTERVAL);
    sweep_stale(*state, Clock::now());
  }
}

}  // namespace ostrel_service
