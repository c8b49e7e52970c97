#pragma once

// Helpers shared by the POSIX and Win32 forms of the harness.

#include <chrono>
#include <optional>
#include <string>

#include "harness.hpp"

namespace service_e2e {

inline std::chrono::steady_clock::time_point deadline_after(Ms timeout) { return std::chrono::steady_clock::now() + timeout; }

inline int ms_left(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<Ms>(deadline - std::chrono::steady_clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Takes one "\n"-terminated line out of `buffer`, or nothing.
inline std::optional<std::string> take_line(std::string& buffer) {
  const auto lf = buffer.find('\n');
  if (lf == std::string::npos) return std::nullopt;
  std::string line = buffer.substr(0, lf);
  buffer.erase(0, lf + 1);
  return line;
}

}  // namespace service_e2e
