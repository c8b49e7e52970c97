#pragma once

#include <exception>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace veva_clap_adapter {

// An internal fault: a broken consistency check, a poisoned lock, a record
// that cannot be built. Thrown inside a body, caught by the failure guard.
class AbnormalFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Pushes "panic in CLAP callback[: <text>]" into the real-time log ring at
// level error, target veva_clap_adapter::abi::ffi. Real-time safe.
void report_panic(std::optional<std::string_view> text) noexcept;

// The failure guard every host-callable function runs its body under: any
// exception becomes one ring record and the function's failure value, so no
// failure ever unwinds into host code.
template <typename R, typename Body>
R run_guarded(R failure_value, Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (const std::exception& e) {
    report_panic(std::string_view(e.what()));
  } catch (...) {
    report_panic(std::nullopt);
  }
  return failure_value;
}

// The same for functions that return nothing.
template <typename Body>
void run_guarded_void(Body&& body) noexcept {
  try {
    std::forward<Body>(body)();
  } catch (const std::exception& e) {
    report_panic(std::string_view(e.what()));
  } catch (...) {
    report_panic(std::nullopt);
  }
}

}  // namespace veva_clap_adapter
