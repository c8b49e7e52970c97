#include "tarrow_dsp/float_safety.hpp"

#if defined(__SSE__) || defined(_M_X64) || defined(__x86_64__)
#include <xmmintrin.h>
#define TARROW_HAS_MXCSR 1
#endif

namespace tarrow_dsp {

#if TARROW_HAS_MXCSR
namespace {
constexpr unsigned kFtz = 0x8000;  // MXCSR flush-to-zero
constexpr unsigned kDaz = 0x0040;  // MXCSR denormals-are-zero
}  // namespace

ScopedFlushDenormals::ScopedFlushDenormals() noexcept : saved_(_mm_getcsr()) {
  _mm_setcsr(saved_ | kFtz | kDaz);
}

ScopedFlushDenormals::~ScopedFlushDenormals() { _mm_setcsr(saved_); }
#else
ScopedFlushDenormals::ScopedFlushDenormals() noexcept = default;
ScopedFlushDenormals::~ScopedFlushDenormals() = default;
#endif

}  // namespace tarrow_dsp
