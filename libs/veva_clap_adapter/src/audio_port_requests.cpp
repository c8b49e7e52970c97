/*
 * Turns CLAP port-configuration requests into the product's own request type, mapping the
 * port-type string to Mono, Stereo or Other.
 */
#include <cstring>

#include "veva_clap_adapter/ext/audio_ports.hpp"

namespace veva_clap_adapter {

AudioPortType audio_port_type_from_text(const char* text) noexcept {
  // A null or unrecognised type string maps to Other rather than failing the request.
  if (text == nullptr) return AudioPortType::Other;
  if (std::strcmp(text, clap_abi::CLAP_PORT_MONO) == 0) return AudioPortType::Mono;
  if (std::strcmp(text, clap_abi::CLAP_PORT_STEREO) == 0) return AudioPortType::Stereo;
  return AudioPortType::Other;
}

std::vector<AudioPortConfigurationRequest> map_configuration_requests(
    std::span<const clap_abi::clap_audio_port_configuration_request> requests) {
  std::vector<AudioPortConfigurationRequest> out;
  out.reserve(requests.size());
  for (const auto& r : requests) {
    out.push_back({r.port_index, r.channel_count, audio_port_type_from_text(r.port_type), r.is_input});
  }
  return out;
}

}  // namespace veva_clap_adapter
