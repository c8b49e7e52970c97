#pragma once

#include <chrono>
#include <memory>

namespace pellamy_run_loop {

// Monotonic instants for timer deadlines.
using Instant = std::chrono::steady_clock::time_point;
using Duration = std::chrono::nanoseconds;

// Where the run loop reads "now". Injectable so that timer behaviour can be
// tested without sleeping; the loop reads it only on the GUI thread.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual Instant now() const = 0;
};

// The process's monotonic clock.
std::shared_ptr<Clock> steady_clock();

}  // namespace pellamy_run_loop
