/*
 * Declares the table through which a host asks the plug-in to reshape its audio ports by passing
 * an array of request_count requests, either to can_apply_configuration or to apply_configuration.
 * Both id strings name this same table.
 */
#pragma once

#include "clap_abi/plugin.hpp"

namespace clap_abi {

inline constexpr char CLAP_EXT_CONFIGURABLE_AUDIO_PORTS[] = "clap.configurable-audio-ports/1";
// The draft id some hosts still ask for; same table.
inline constexpr char CLAP_EXT_CONFIGURABLE_AUDIO_PORTS_COMPAT[] = "clap.configurable-audio-ports.draft1";

extern "C" {

// is_input takes one byte and three padding bytes put port_index at 4; after channel_count, four
// more padding bytes align port_type at 16, and port_details ends the record at 32.
struct clap_audio_port_configuration_request {
  bool is_input;
  std::uint32_t port_index;
  std::uint32_t channel_count;
  const char* port_type;
  const void* port_details;  // ignored by us
};

struct clap_plugin_configurable_audio_ports {
  bool (*can_apply_configuration)(const clap_plugin* plugin,
                                  const clap_audio_port_configuration_request* requests,
                                  std::uint32_t request_count);
  bool (*apply_configuration)(const clap_plugin* plugin,
                              const clap_audio_port_configuration_request* requests,
                              std::uint32_t request_count);
};

}  // extern "C"

static_assert(sizeof(clap_audio_port_configuration_request) == 32);
static_assert(offsetof(clap_audio_port_configuration_request, port_index) == 4);
static_assert(offsetof(clap_audio_port_configuration_request, channel_count) == 8);
static_assert(offsetof(clap_audio_port_configuration_request, port_type) == 16);
static_assert(offsetof(clap_audio_port_configuration_request, port_details) == 24);
static_assert(sizeof(clap_plugin_configurable_audio_ports) == 16);

}  // namespace clap_abi
