#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "pellamy_run_loop/deferred_call.hpp"

namespace pellamy_run_loop {

class CallQueue;

// A small copyable handle to a loop's call queue, usable on any thread.
// Made on the GUI thread by RunLoop::new_sender. It keeps nothing alive: once
// the platform loop is torn down, send fails; once the loop is shut down,
// post refuses.
class RunLoopSender {
 public:
  RunLoopSender(std::weak_ptr<CallQueue> queue, std::weak_ptr<const std::atomic<bool>> shared_shut_down,
                std::uint32_t thread_id)
      : queue_(std::move(queue)), shared_shut_down_(std::move(shared_shut_down)), thread_id_(thread_id) {}

  // Queues the call and wakes the loop. False when the queue is gone; the
  // call is then released unrun, on this thread. A shut-down loop whose queue
  // still exists accepts the call: it runs if the loop still handles its
  // wakes, or is released when the loop is torn down.
  bool send(DeferredCall call) const;

  // The guarded form: refuses (releasing the call unrun) once the loop is shut
  // down. True only when the call was queued and the loop was still not shut
  // down after queueing; a call queued with a false result stays queued.
  bool post(DeferredCall call) const;

  // Wakes the loop again without queueing anything: a caller that waits for a
  // call it queued asks again now and then, in case the wake that followed
  // the call was taken off the GUI thread's queue without being dispatched.
  // Does nothing once the queue is gone.
  void wake() const;

  // True when the loop's shut-down flag is set or gone.
  bool loop_shut_down() const;

  // True when the calling thread is the one that made this sender.
  bool is_same_thread() const;

  std::uint32_t thread_id() const { return thread_id_; }

 private:
  std::weak_ptr<CallQueue> queue_;
  std::weak_ptr<const std::atomic<bool>> shared_shut_down_;
  std::uint32_t thread_id_;
};

}  // namespace pellamy_run_loop
