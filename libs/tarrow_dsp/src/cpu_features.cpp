#include "tarrow_dsp/double_pair.hpp"

namespace tarrow_dsp {

namespace {

bool detect_avx2() noexcept {
#if TARROW_DSP_HAVE_AVX2
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
#else
  return false;
#endif
}

// Read once at load time, so the audio thread never runs the detection.
const bool kHasAvx2 = detect_avx2();

}  // namespace

bool has_avx2() noexcept { return kHasAvx2; }

}  // namespace tarrow_dsp
