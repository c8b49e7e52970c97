#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "pellamy_run_loop/error.hpp"
#include "pellamy_run_loop/run_loop.hpp"

namespace pellamy_run_loop {

// How often a caller waiting for the GUI thread asks for another wake.
inline constexpr std::chrono::milliseconds kWaitingCallerRewake{50};

// A one-shot result slot that one thread waits on.
template <class T>
class BlockingVariable {
 public:
  // Stores the result and wakes every waiter.
  void set(T value) {
    std::lock_guard<std::mutex> lock(mutex_);
    slot_.emplace(std::move(value));
    filled_.notify_all();
  }

  // Waits, without time-out, until a result is stored and takes it out.
  T wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    filled_.wait(lock, [this] { return slot_.has_value(); });
    T value = std::move(*slot_);
    slot_.reset();
    return value;
  }

  // The same wait, still without time-out, calling `meanwhile` (with no lock
  // held) after every `period` that passes without a result.
  template <class F>
  T wait(std::chrono::milliseconds period, F&& meanwhile) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!filled_.wait_for(lock, period, [this] { return slot_.has_value(); })) {
      lock.unlock();
      meanwhile();
      lock.lock();
    }
    T value = std::move(*slot_);
    slot_.reset();
    return value;
  }

 private:
  std::mutex mutex_;
  std::condition_variable filled_;
  std::optional<T> slot_;
};

// Completes one blocking call exactly once: with the operation's result when
// the posted call runs, or with NotInitialized when the loop shuts down first,
// when the posted call is released unrun, or when the guard itself goes.
template <class T>
class BlockingCallGuard final : public ShutdownListener {
 public:
  explicit BlockingCallGuard(std::shared_ptr<BlockingVariable<T>> variable) : variable_(std::move(variable)) {}
  ~BlockingCallGuard() override { complete(RunLoopError::NotInitialized); }
  BlockingCallGuard(const BlockingCallGuard&) = delete;
  BlockingCallGuard& operator=(const BlockingCallGuard&) = delete;

  // True when this call stored the result; later completions are dropped.
  bool complete(T result) {
    if (completed_.exchange(true, std::memory_order_acq_rel)) return false;
    variable_->set(std::move(result));
    return true;
  }

  void notify_shutdown() override { complete(RunLoopError::NotInitialized); }

 private:
  std::shared_ptr<BlockingVariable<T>> variable_;
  std::atomic<bool> completed_{false};
};

namespace detail {

template <class R, class F>
Result<R> invoke_into_result(F& op) {
  if constexpr (std::is_void_v<R>) {
    op();
    return Result<void>();
  } else {
    return Result<R>(op());
  }
}

// The posted half of a blocking call. Whether it runs or is released unrun,
// its guard is completed, so the waiter is always woken.
template <class R, class F>
class BlockingCall {
 public:
  BlockingCall(std::shared_ptr<BlockingCallGuard<Result<R>>> guard, F op)
      : guard_(std::move(guard)), op_(std::move(op)) {}
  BlockingCall(BlockingCall&& other) noexcept : guard_(std::move(other.guard_)), op_(std::move(other.op_)) {}
  BlockingCall& operator=(BlockingCall&&) = delete;
  ~BlockingCall() {
    if (guard_) guard_->complete(RunLoopError::NotInitialized);
  }

  void operator()() {
    std::shared_ptr<BlockingCallGuard<Result<R>>> guard = std::move(guard_);
    Result<std::shared_ptr<RunLoop>> loop = RunLoop::current();
    if (!loop) {
      guard->complete(loop.error());
      return;
    }
    Result<R> result = invoke_into_result<R>(op_);
    loop = RunLoopError::NotInitialized;  // release our loop reference first
    guard->complete(std::move(result));
  }

 private:
  std::shared_ptr<BlockingCallGuard<Result<R>>> guard_;
  F op_;
};

}  // namespace detail

// Runs `op` on the GUI thread and returns its result. On the GUI thread it
// runs at once; elsewhere it is posted and the caller waits, without
// time-out, until the GUI thread has run it, dropped it, or shut the loop
// down (NotInitialized). A thread that the GUI thread waits for must never
// call this.
template <class F>
Result<std::invoke_result_t<std::decay_t<F>&>> run_on_gui_thread_and_wait(F&& op) {
  using R = std::invoke_result_t<std::decay_t<F>&>;
  using Out = Result<R>;
  std::decay_t<F> operation(std::forward<F>(op));

  if (RunLoop::is_gui_thread()) {
    Result<std::shared_ptr<RunLoop>> loop = RunLoop::current();
    if (!loop) return loop.error();
    Out result = detail::invoke_into_result<R>(operation);
    return result;  // the loop reference goes after the operation
  }

  std::optional<RunLoopSender> sender = RunLoop::gui_sender();
  if (!sender) return RunLoopError::NotInitialized;
  auto variable = std::make_shared<BlockingVariable<Out>>();
  auto guard = std::make_shared<BlockingCallGuard<Out>>(variable);
  add_shutdown_listener(guard);
  if (sender->loop_shut_down()) return RunLoopError::NotInitialized;
  // From here the guard is sure to be answered: it was listed before the
  // shutdown flag was seen clear, so a shutdown notifies it; the queued call
  // completes it when it runs or when it is released unrun. So a call that
  // was queued is always waited for, even when a shutdown raced the send:
  // answering NotInitialized at once could report failure for an operation
  // that the GUI thread has run in the meantime.
  bool sent = sender->send(detail::BlockingCall<R, std::decay_t<F>>(guard, std::move(operation)));
  if (!sent) return RunLoopError::NotInitialized;
  guard.reset();
  // A wake lost on its way to the GUI thread must not leave this caller
  // waiting for good: ask for another one while waiting.
  return variable->wait(kWaitingCallerRewake, [&sender] { sender->wake(); });
}

// Hands `op` to the GUI thread without waiting; it never runs here, even on
// the GUI thread. It runs only if the loop is still current when its turn
// comes, and is released unrun otherwise. NotInitialized when it was not
// handed over (then `op` is released at once).
template <class F>
Result<void> post_to_gui_thread(F&& op) {
  std::optional<RunLoopSender> sender = RunLoop::gui_sender();
  if (!sender) return RunLoopError::NotInitialized;
  if (sender->loop_shut_down()) return RunLoopError::NotInitialized;
  bool sent = sender->send([operation = std::decay_t<F>(std::forward<F>(op))]() mutable {
    if (RunLoop::current()) operation();
  });
  if (!sent || sender->loop_shut_down()) return RunLoopError::NotInitialized;
  return {};
}

}  // namespace pellamy_run_loop
