/*
 * Sets the MXCSR flush-to-zero and denormals-are-zero bits for the lifetime of a
 * ScopedFlushDenormals, and puts the saved register back on destruction; without MXCSR both do
 * nothing.
 */
#include "tarrow_dsp/primitives/float_safety.hpp"

#include "tarrow_dsp/primitives/simd.hpp"

namespace tarrow_dsp {

#if TARROW_DSP_HAVE_MXCSR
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
