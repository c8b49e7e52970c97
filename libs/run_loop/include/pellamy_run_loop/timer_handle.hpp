#pragma once

#include <cstdint>
#include <memory>

namespace pellamy_run_loop {

class RunLoop;

// Owns one scheduled timer of a loop: keeps the loop alive and unschedules the
// id when released (its call is then released unrun if it has not run yet).
// GUI thread, including its release.
class TimerHandle {
 public:
  TimerHandle(std::shared_ptr<RunLoop> loop, std::uint64_t id) : loop_(std::move(loop)), id_(id) {}
  TimerHandle(TimerHandle&& other) noexcept = default;
  TimerHandle& operator=(TimerHandle&& other) noexcept;
  TimerHandle(const TimerHandle&) = delete;
  TimerHandle& operator=(const TimerHandle&) = delete;
  ~TimerHandle();

  std::uint64_t id() const { return id_; }

 private:
  void release();

  std::shared_ptr<RunLoop> loop_;
  std::uint64_t id_ = 0;
};

}  // namespace pellamy_run_loop
