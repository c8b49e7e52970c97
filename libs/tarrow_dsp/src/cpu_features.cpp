#include <cstdlib>
#include <cstring>

#include "tarrow_dsp/double_pair.hpp"

namespace tarrow_dsp {

namespace {

bool detect_avx2() noexcept {
#if TARROW_DSP_HAVE_AVX2
  // TARROW_DSP_NO_AVX2 set to anything but "0" keeps to the SSE2 forms: the
  // tests run once more that way, so both forms are checked on any machine.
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
