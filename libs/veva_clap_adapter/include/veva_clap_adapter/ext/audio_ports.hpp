/*
 * Declares the port descriptions and the interfaces a plug-in implements for audio ports,
 * configurable audio ports and note ports. A host's port-type text becomes an AudioPortType
 * through audio_port_type_from_text. A host's configuration requests become
 * AudioPortConfigurationRequest values through map_configuration_requests, in their original
 * order, and those values are what can_apply and apply receive. Port names are string views and
 * are not owned by these records.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "clap_abi/ext/audio_ports.hpp"
#include "clap_abi/ext/configurable_audio_ports.hpp"
#include "veva_clap_adapter/result.hpp"

namespace veva_clap_adapter {

enum class AudioPortType : std::uint8_t { Other = 0, Mono = 1, Stereo = 2 };

struct AudioPortInfo {
  std::uint32_t id = 0;
  std::string_view name;
  bool is_main = false;
  bool supports_64bits = false;
  bool prefers_64bits = false;
  bool requires_common_sample_size = false;
  std::uint32_t channel_count = 0;
  AudioPortType port_type = AudioPortType::Other;
  // Empty means the port has no in-place pairing.
  std::optional<std::uint32_t> in_place_pair;
};

struct AudioPortConfigurationRequest {
  std::uint32_t port_index = 0;
  std::uint32_t channel_count = 0;
  AudioPortType port_type = AudioPortType::Other;
  bool is_input = false;
  // The defaulted equality compares all four fields, so two requests match only when every field
  // is equal.
  friend bool operator==(const AudioPortConfigurationRequest&, const AudioPortConfigurationRequest&) = default;
};

// The port type of a CLAP port-type text: exactly "mono" or "stereo", case
// included; anything else (or null) is Other.
AudioPortType audio_port_type_from_text(const char* text) noexcept;

// The host's requests in the same order; port details are not read.
std::vector<AudioPortConfigurationRequest> map_configuration_requests(
    std::span<const clap_abi::clap_audio_port_configuration_request> requests);

struct NotePortInfo {
  std::uint32_t id = 0;
  std::string_view name;
  std::uint32_t supported_dialects = 0;
  std::uint32_t preferred_dialect = 0;
};

class PluginAudioPorts {
 public:
  virtual ~PluginAudioPorts() = default;
  // count and get both take is_input, so inputs and outputs are numbered separately.
  virtual std::uint32_t count(bool is_input) = 0;
  virtual std::optional<AudioPortInfo> get(std::uint32_t index, bool is_input) = 0;
};

class PluginConfigurableAudioPorts {
 public:
  virtual ~PluginConfigurableAudioPorts() = default;
  virtual bool can_apply(std::span<const AudioPortConfigurationRequest> requests) = 0;
  virtual Status apply(std::span<const AudioPortConfigurationRequest> requests) = 0;
};

class PluginNotePorts {
 public:
  virtual ~PluginNotePorts() = default;
  virtual std::uint32_t count(bool is_input) = 0;
  virtual std::optional<NotePortInfo> get(std::uint32_t index, bool is_input) = 0;
};

}  // namespace veva_clap_adapter
