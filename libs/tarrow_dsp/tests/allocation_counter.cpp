#include "allocation_counter.hpp"

#include <cstdlib>
#include <new>

namespace {
thread_local std::size_t t_allocations = 0;
}

namespace tarrow_dsp_test {
std::size_t allocations_on_this_thread() noexcept { return t_allocations; }
}  // namespace tarrow_dsp_test

// Array, nothrow and sized forms fall back on these two in the standard
// library, so they are counted and freed here as well.
void* operator new(std::size_t size) {
  ++t_allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
