#include "tarrow_dsp/primitives/simd.hpp"

#include <cstdlib>
#include <cstring>

namespace tarrow_dsp {

namespace {

bool detect_avx2() noexcept {
#if TARROW_DSP_HAVE_AVX2
  // The tests run once more with TARROW_DSP_NO_AVX2 set, so both forms are
  // checked on any machine.
  const char* off = std::getenv("TARROW_DSP_NO_AVX2");
  if (off != nullptr && *off != '\0' && std::strcmp(off, "0") != 0) return false;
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
