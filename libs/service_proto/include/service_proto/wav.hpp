#pragma once

// Reference recordings for the room abilities: RIFF/WAVE decoding to mono,
// nearest-sample rate conversion, and the two chained. Paths come from any
// local room client, so the readers bound what they accept: regular files
// only, a size cap, a sample-rate range and a cap on the samples produced.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/file.hpp"

namespace service_proto {

struct DecodedWav {
  std::vector<float> samples;  // mono: the mean of each frame's channels
  float sample_rate = 0.0f;
};

// Limits of what a reference may be.
inline constexpr std::size_t kMaxWavFileBytes = std::size_t{256} << 20;
inline constexpr std::uint32_t kMinWavRate = 1000;
inline constexpr std::uint32_t kMaxWavRate = 768000;
// About ten minutes at 48 kHz, for decoded and for resampled buffers.
inline constexpr std::size_t kMaxReferenceSamples = std::size_t{1} << 25;

// Either the result or the error text.
template <class T>
using TextResult = std::variant<T, std::string>;

// A load can be given up: the control's keep_going is asked before every
// chunk of the file (platform::ReadControl) and every kCheckSamples samples
// of decoding and conversion. A given-up load fails with the text
// "reading {path}: " and the OS's text for a cancelled operation; its caller
// is going away and shows it to nobody.
inline constexpr std::size_t kCheckSamples = std::size_t{1} << 20;

// Decodes a whole file held in memory; `name` is what error texts show
// (the path as the caller gave it).
TextResult<DecodedWav> decode_wav(std::span<const std::uint8_t> bytes, std::string_view name,
                                  const std::function<bool()>& keep_going = {});
// Reads the file at `path` (regular files up to kMaxWavFileBytes) and decodes it.
TextResult<DecodedWav> decode_wav_file(std::string_view path, const platform::ReadControl& control = {});

// Nearest-sample conversion (no interpolation, no filter); a copy when either
// rate is not positive, the input is empty or the rates differ by under 1 Hz.
// The output never exceeds `max_samples` (longer results are cut).
std::vector<float> resample_nearest(std::span<const float> samples, float from, float to,
                                    std::size_t max_samples = kMaxReferenceSamples);

// decode_wav_file, then resample_nearest to `to`; a result that would exceed
// kMaxReferenceSamples is refused.
TextResult<std::vector<float>> load_reference(std::string_view path, float to,
                                              const platform::ReadControl& control = {});

}  // namespace service_proto
