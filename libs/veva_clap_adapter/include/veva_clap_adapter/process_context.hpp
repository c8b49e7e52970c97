#pragma once

// What a processor sees of one host process call: the checked audio buffers,
// the event lists behind their wrappers, the transport and the frame count.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

#include "clap_abi/process.hpp"
#include "veva_clap_adapter/events.hpp"

namespace veva_clap_adapter {

enum class AudioBufferError : std::uint8_t {
  InvalidPortBuffer = 0,
  InvalidChannelBuffer = 1,
  MismatchedSampleTypes = 2,
  AliasedOutputs = 3,
};

std::string_view audio_buffer_error_text(AudioBufferError error) noexcept;

// The host's buffer lists after validation (empty when a count is 0).
struct ValidatedAudioBuffers {
  std::span<const clap_abi::clap_audio_buffer> inputs;
  std::span<const clap_abi::clap_audio_buffer> outputs;
  std::uint32_t frames = 0;
};

enum class SampleType : std::uint8_t { F32 = 0, F64 = 1 };

// One side of a port pair in the chosen sample type: exactly one of the two
// pointer lists is set when `count` is above 0.
struct ChannelList {
  float* const* data32 = nullptr;
  double* const* data64 = nullptr;
  std::uint32_t count = 0;
};

struct PortPairBuffers {
  SampleType sample_type = SampleType::F32;
  ChannelList input;
  ChannelList output;
  std::uint32_t frames = 0;
};

// Checks channel pointers (when frames > 0) and refuses outputs that share a
// channel pointer; inputs may share pointers with outputs (in-place).
std::variant<ValidatedAudioBuffers, AudioBufferError> validate_audio_buffers(
    std::span<const clap_abi::clap_audio_buffer> inputs, std::span<const clap_abi::clap_audio_buffer> outputs,
    std::uint32_t frames) noexcept;

// Picks the sample type for one input/output port pair: 64-bit when both
// sides offer it, else 32-bit when both offer that.
std::variant<PortPairBuffers, AudioBufferError> audio_buffers_sample_type(const clap_abi::clap_audio_buffer* input,
                                                                          const clap_abi::clap_audio_buffer* output,
                                                                          std::uint32_t frames) noexcept;

struct ProcessContext {
  std::optional<Transport> transport;
  ValidatedAudioBuffers audio;
  InputEvents& input_events;
  OutputEvents& output_events;
  std::uint32_t frames = 0;
};

}  // namespace veva_clap_adapter
