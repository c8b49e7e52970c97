/*
 * Supplies the process's real monotonic clock as one shared instance.
 */
#include "pellamy_run_loop/clock.hpp"

namespace pellamy_run_loop {

namespace {
class SteadyClock final : public Clock {
 public:
  Instant now() const override { return std::chrono::steady_clock::now(); }
};
}  // namespace

std::shared_ptr<Clock> steady_clock() {
  // Built on the first call and shared by every caller afterwards.
  static const std::shared_ptr<Clock> clock = std::make_shared<SteadyClock>();
  return clock;
}

}  // namespace pellamy_run_loop
