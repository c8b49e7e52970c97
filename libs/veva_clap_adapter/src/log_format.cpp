/*
 * Numbers each thread once from a shared counter starting at 1, then returns that cached number on
 * every later call.
 */
#include "log_format.hpp"

#include <atomic>

namespace veva_clap_adapter::detail {

std::uint64_t current_thread_number() noexcept {
  static std::atomic<std::uint64_t> next{1};
  thread_local const std::uint64_t number = next.fetch_add(1, std::memory_order_relaxed);
  return number;
}

}  // namespace veva_clap_adapter::detail
