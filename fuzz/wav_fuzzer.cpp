// The WAV reader for reference recordings, over any bytes, then the
// nearest-sample conversion the abilities apply. Properties: samples that
// decode come with a rate inside the accepted range and never more of them
// than the cap; the conversion stays under its cap. Float files pass their
// values through as stored (NaN included: the level statistics and the chain
// deal with those). Allocations beyond the run's -malloc_limit_mb are
// findings of their own.

#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>

#include "fuzz_check.hpp"
#include "service_proto/wav.hpp"

namespace sp = service_proto;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto decoded = sp::decode_wav(std::span<const std::uint8_t>(data, size), "fuzz.wav");
  if (const auto* error = std::get_if<std::string>(&decoded)) {
    FUZZ_CHECK(!error->empty());
    return 0;
  }
  const auto& wav = std::get<sp::DecodedWav>(decoded);
  // Data without one whole frame reads as an empty recording whatever its
  // header says; only decoded samples vouch for the rate.
  if (!wav.samples.empty()) {
    FUZZ_CHECK(wav.sample_rate >= static_cast<float>(sp::kMinWavRate));
    FUZZ_CHECK(wav.sample_rate <= static_cast<float>(sp::kMaxWavRate));
  }
  FUZZ_CHECK(wav.samples.size() <= sp::kMaxReferenceSamples);

  // A chain runs at 48 kHz; a small cap keeps the run's allocations small.
  constexpr std::size_t kCap = std::size_t{1} << 20;
  const auto resampled = sp::resample_nearest(wav.samples, wav.sample_rate, 48000.0f, kCap);
  FUZZ_CHECK(resampled.size() <= kCap);
  return 0;
}
