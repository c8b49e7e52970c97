#pragma once

// Small numeric guards shared by every stage: saturating float-to-integer
// conversion, NaN-aware clamps, flushing of tiny values in feedback paths, and
// the scoped flush-to-zero / denormals-are-zero mode for a processing call.

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace tarrow_dsp {

// Values written back into feedback paths and delay lines below this magnitude
// become exact zeros, so silence decays to 0 instead of to subnormals.
inline constexpr float kFlushThreshold = 1e-18f;

inline float flush_tiny(float x) { return std::fabs(x) < kFlushThreshold ? 0.0f : x; }

// A finite value, or 0 for NaN and infinities.
inline float finite_or_zero(float x) { return std::isfinite(x) ? x : 0.0f; }
inline double finite_or_zero(double x) { return std::isfinite(x) ? x : 0.0; }

// Clamp that sends NaN to `lo` (std::clamp with NaN returns NaN).
template <class T>
constexpr T clamp_nan_low(T x, T lo, T hi) {
  static_assert(std::is_floating_point_v<T>);
  if (!(x >= lo)) return lo;  // also catches NaN
  if (x > hi) return hi;
  return x;
}

// Float to integer with saturation at the integer's range; NaN becomes 0.
template <class Int, class F>
constexpr Int saturating_cast(F x) {
  static_assert(std::is_integral_v<Int> && std::is_floating_point_v<F>);
  if (x != x) return Int{0};
  constexpr F lo = static_cast<F>(std::numeric_limits<Int>::min());
  // max() of a 32- or 64-bit integer is not exactly representable; compare
  // against the power of two just above it.
  constexpr F hi_excl = static_cast<F>(std::numeric_limits<Int>::max() / 2 + 1) * F(2);
  if (x <= lo) return std::numeric_limits<Int>::min();
  if (x >= hi_excl) return std::numeric_limits<Int>::max();
  return static_cast<Int>(x);
}

// Sets flush-to-zero and denormals-are-zero for the life of the object and
// restores the previous mode afterwards. Cheap: two control-register accesses.
class ScopedFlushDenormals {
 public:
  ScopedFlushDenormals() noexcept;
  ~ScopedFlushDenormals();
  ScopedFlushDenormals(const ScopedFlushDenormals&) = delete;
  ScopedFlushDenormals& operator=(const ScopedFlushDenormals&) = delete;

 private:
  unsigned saved_ = 0;
};

}  // namespace tarrow_dsp
