#pragma once

// Waiting in tests for what another thread or process writes: look at the
// state itself until it holds, bounded. A console line, a log line or a
// thread that has been joined can come before the state a test then reads
// (a loaded machine stretches the gap), so tests wait for the state.

#include <chrono>
#include <thread>

namespace platform::testing {

// True once `condition()` holds, looking every `every` until `timeout` has
// passed (and once more at the end).
template <class Condition>
bool eventually(Condition&& condition, std::chrono::milliseconds timeout = std::chrono::seconds(10),
                std::chrono::milliseconds every = std::chrono::milliseconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(every);
  }
  return static_cast<bool>(condition());
}

}  // namespace platform::testing
