#pragma once

// Timing a teardown that must return promptly (dropping a client, a room)
// without letting one that hangs sit until ctest's time-out: past the
// watchdog the program ends with a message naming what was being dropped.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

namespace platform::testing {

// Resets `owner` (a unique_ptr or anything with reset()) and returns how long
// that took.
template <class Owner>
std::chrono::steady_clock::duration timed_reset(Owner& owner, const std::string& what,
                                                std::chrono::seconds watchdog = std::chrono::seconds(20)) {
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  std::thread guard([&finished, &what, watchdog] {
    if (finished.wait_for(watchdog) != std::future_status::ready) {
      std::fprintf(stderr, "%s was still being dropped %lld s after the drop began\n", what.c_str(),
                   static_cast<long long>(watchdog.count()));
      std::_Exit(1);
    }
  });
  const auto start = std::chrono::steady_clock::now();
  owner.reset();
  const auto took = std::chrono::steady_clock::now() - start;
  done.set_value();
  guard.join();
  return took;
}

}  // namespace platform::testing
