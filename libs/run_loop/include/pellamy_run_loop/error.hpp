#pragma once

#include <cstdint>
#include <utility>
#include <variant>

namespace pellamy_run_loop {

// The run loop's error value. One byte, three values, no text: callers that
// must show something to a user map it themselves.
enum class RunLoopError : std::uint8_t {
  // init found a loop still registered while the use count was zero.
  AlreadyRegistered = 0,
  // No loop is registered, the loop is shut down, or a call was not delivered.
  NotInitialized = 1,
  // The caller is not the GUI thread.
  WrongThread = 2,
};

// A value or a RunLoopError.
template <class T>
class Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(RunLoopError error) : state_(std::in_place_index<1>, error) {}  // NOLINT: implicit by design

  bool has_value() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return has_value(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  RunLoopError error() const { return std::get<1>(state_); }

 private:
  std::variant<T, RunLoopError> state_;
};

// Success or a RunLoopError.
template <>
class Result<void> {
 public:
  Result() = default;
  Result(RunLoopError error) : ok_(false), error_(error) {}  // NOLINT: implicit by design

  bool has_value() const noexcept { return ok_; }
  explicit operator bool() const noexcept { return ok_; }
  RunLoopError error() const { return error_; }

 private:
  bool ok_ = true;
  RunLoopError error_ = RunLoopError::NotInitialized;
};

template <class T>
bool operator==(const Result<T>& result, RunLoopError error) {
  return !result.has_value() && result.error() == error;
}

}  // namespace pellamy_run_loop
