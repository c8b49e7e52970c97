#pragma once

#include <memory>
#include <type_traits>
#include <utility>

namespace pellamy_run_loop {

// An owned call with no arguments and no result that runs at most once.
// A call that never runs is simply destroyed, which releases what it
// captured; code that must notice "dropped unrun" puts that in a destructor
// of a captured object. Move-only, so it can own move-only state (task
// references, completion guards, unique_ptrs).
class DeferredCall {
 public:
  DeferredCall() = default;

  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, DeferredCall>>>
  DeferredCall(F&& f)  // NOLINT: implicit, so lambdas can be passed directly
      : impl_(std::make_unique<Impl<std::decay_t<F>>>(std::forward<F>(f))) {}

  DeferredCall(DeferredCall&&) noexcept = default;
  DeferredCall& operator=(DeferredCall&&) noexcept = default;
  DeferredCall(const DeferredCall&) = delete;
  DeferredCall& operator=(const DeferredCall&) = delete;

  explicit operator bool() const noexcept { return impl_ != nullptr; }

  // Runs the call and consumes it; the captured state is released when the
  // call returns (or unwinds). Running an empty call does nothing.
  void run() {
    std::unique_ptr<Base> impl = std::move(impl_);
    if (impl) impl->run();
  }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual void run() = 0;
  };
  template <class F>
  struct Impl final : Base {
    explicit Impl(F&& f) : f(std::move(f)) {}
    explicit Impl(const F& f) : f(f) {}
    void run() override { f(); }
    F f;
  };

  std::unique_ptr<Base> impl_;
};

}  // namespace pellamy_run_loop
