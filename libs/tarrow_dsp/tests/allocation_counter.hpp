#pragma once

// Counts heap allocations made by the calling thread, so a test can show that
// a processing call allocates nothing. The test program replaces the global
// operator new (allocation_counter.cpp) to do the counting.

#include <cstddef>

namespace tarrow_dsp_test {

std::size_t allocations_on_this_thread() noexcept;

// Allocations made by this thread while fn runs.
template <class Fn>
std::size_t allocations_during(Fn&& fn) {
  const std::size_t before = allocations_on_this_thread();
  fn();
  return allocations_on_this_thread() - before;
}

}  // namespace tarrow_dsp_test
