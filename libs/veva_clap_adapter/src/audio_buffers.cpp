/*
 * Checks the audio buffers a host passes in before processing, and picks one sample type for an
 * input/output port pair. validate_audio_buffers runs check_buffer on every input port and then
 * every output port. When frames is nonzero, it also rejects output channel pointers that repeat
 * within one sample type. It then wraps the spans and frame count in ValidatedAudioBuffers.
 * audio_buffers_sample_type intersects the sample types each buffer offers, prefers 64-bit, and
 * builds ChannelList views of the chosen type. Every failure comes back as an AudioBufferError,
 * and audio_buffer_error_text turns it into log text.
 */
#include <algorithm>

#include "veva_clap_adapter/process_context.hpp"

namespace veva_clap_adapter {
namespace {

using clap_abi::clap_audio_buffer;

// True when any of the first count pointers is null; a count of 0 gives false without reading the
// list.
bool has_null_channel(const auto* const* list, std::uint32_t count) noexcept {
  return std::any_of(list, list + count, [](const auto* p) { return p == nullptr; });
}

// Each output channel pointer must differ from every earlier output channel
// pointer of the same sample type, across ports and within one port.
template <typename Sample, typename Member>
bool outputs_alias(std::span<const clap_audio_buffer> outputs, Member member) noexcept {
  // The scan is quadratic: each channel is compared with every channel before it in port order.
  // For example, port 1 channel 0 is checked against all of port 0, and against none of port 1.
  for (std::size_t port = 0; port < outputs.size(); ++port) {
    Sample* const* list = outputs[port].*member;
    // A port without a list of this sample type has nothing to alias, so it is skipped, here and
    // as an earlier port.
    if (list == nullptr) continue;
    for (std::uint32_t ch = 0; ch < outputs[port].channel_count; ++ch) {
      Sample* candidate = list[ch];
      for (std::size_t earlier_port = 0; earlier_port <= port; ++earlier_port) {
        Sample* const* earlier = outputs[earlier_port].*member;
        if (earlier == nullptr) continue;
        // In the candidate's own port only lower channels count, so a pointer is never compared
        // with itself.
        const std::uint32_t limit = earlier_port == port ? ch : outputs[earlier_port].channel_count;
        for (std::uint32_t e = 0; e < limit; ++e) {
          if (earlier[e] == candidate) return true;
        }
      }
    }
  }
  return false;
}

std::optional<AudioBufferError> check_buffer(const clap_audio_buffer& buffer, std::uint32_t frames) noexcept {
  // A port that declares channels but has neither list is an error; a zero-channel port with no
  // lists passes.
  if (buffer.data32 == nullptr && buffer.data64 == nullptr && buffer.channel_count > 0) {
    return AudioBufferError::InvalidChannelBuffer;
  }
  // With zero frames no sample is touched, so null channel pointers inside a list are accepted.
  if (frames > 0) {
    if (buffer.data32 != nullptr && has_null_channel(buffer.data32, buffer.channel_count)) {
      return AudioBufferError::InvalidChannelBuffer;
    }
    if (buffer.data64 != nullptr && has_null_channel(buffer.data64, buffer.channel_count)) {
      return AudioBufferError::InvalidChannelBuffer;
    }
  }
  return std::nullopt;
}

constexpr unsigned kF32 = 1;
constexpr unsigned kF64 = 2;

// Returns a kF32/kF64 bit mask. A port with no lists and no channels offers both types, so it
// never narrows the common type.
std::variant<unsigned, AudioBufferError> available_types(const clap_audio_buffer& buffer) noexcept {
  unsigned types = 0;
  if (buffer.data32 != nullptr) types |= kF32;
  if (buffer.data64 != nullptr) types |= kF64;
  if (types == 0) {
    if (buffer.channel_count > 0) return AudioBufferError::InvalidChannelBuffer;
    return kF32 | kF64;
  }
  return types;
}

std::variant<ChannelList, AudioBufferError> channels_of(const clap_audio_buffer* buffer, SampleType type) noexcept {
  ChannelList list;
  // An absent port or a zero-channel port yields an empty list (count 0, no pointers), whatever
  // type was chosen.
  if (buffer == nullptr || buffer->channel_count == 0) return list;
  if (type == SampleType::F32) {
    if (buffer->data32 == nullptr) return AudioBufferError::InvalidChannelBuffer;
    list.data32 = buffer->data32;
  } else {
    if (buffer->data64 == nullptr) return AudioBufferError::InvalidChannelBuffer;
    list.data64 = buffer->data64;
  }
  list.count = buffer->channel_count;
  return list;
}

}  // namespace

std::string_view audio_buffer_error_text(AudioBufferError error) noexcept {
  switch (error) {
    case AudioBufferError::InvalidPortBuffer: return "invalid audio port buffer";
    case AudioBufferError::InvalidChannelBuffer: return "invalid audio channel buffer";
    case AudioBufferError::MismatchedSampleTypes: return "input and output audio buffers use different sample types";
    case AudioBufferError::AliasedOutputs: return "output audio buffers alias each other";
  }
  return "invalid audio buffer";
}

std::variant<ValidatedAudioBuffers, AudioBufferError> validate_audio_buffers(
    std::span<const clap_audio_buffer> inputs, std::span<const clap_audio_buffer> outputs,
    std::uint32_t frames) noexcept {
  for (const auto& buffer : inputs) {
    if (auto error = check_buffer(buffer, frames)) return *error;
  }
  for (const auto& buffer : outputs) {
    if (auto error = check_buffer(buffer, frames)) return *error;
  }
  // Aliasing is checked only when frames will be written, and only among pointers of the same
  // sample type.
  if (frames > 0 && (outputs_alias<float>(outputs, &clap_audio_buffer::data32) ||
                     outputs_alias<double>(outputs, &clap_audio_buffer::data64))) {
    return AudioBufferError::AliasedOutputs;
  }
  return ValidatedAudioBuffers{inputs, outputs, frames};
}

std::variant<PortPairBuffers, AudioBufferError> audio_buffers_sample_type(const clap_audio_buffer* input,
                                                                          const clap_audio_buffer* output,
                                                                          std::uint32_t frames) noexcept {
  // Starts with both bits set unless both ports are absent. In that case common stays 0 and the
  // result is MismatchedSampleTypes.
  unsigned common = (input == nullptr && output == nullptr) ? 0u : (kF32 | kF64);
  for (const clap_audio_buffer* buffer : {input, output}) {
    if (buffer == nullptr) continue;
    auto types = available_types(*buffer);
    if (auto* error = std::get_if<AudioBufferError>(&types)) return *error;
    common &= std::get<unsigned>(types);
  }
  SampleType type;
  // Example: the input offers 3 (F32|F64) and the output offers 2 (F64), so common is 2 and F64 is
  // chosen. An F32-only input with an F64-only output gives 0, a mismatch.
  if (common & kF64) {
    type = SampleType::F64;
  } else if (common & kF32) {
    type = SampleType::F32;
  } else {
    return AudioBufferError::MismatchedSampleTypes;
  }
  PortPairBuffers pair;
  pair.sample_type = type;
  pair.frames = frames;
  // The chosen type came from the intersection, so these calls fail only when a port lacks that
  // list despite having channels.
  auto in = channels_of(input, type);
  if (auto* error = std::get_if<AudioBufferError>(&in)) return *error;
  auto out = channels_of(output, type);
  if (auto* error = std::get_if<AudioBufferError>(&out)) return *error;
  pair.input = std::get<ChannelList>(in);
  pair.output = std::get<ChannelList>(out);
  return pair;
}

}  // namespace veva_clap_adapter
