/*
 * Declares the tables for named audio port configurations: the plug-in lists them through count
 * and get, filling one clap_audio_ports_config each, and takes a choice by id through select,
 * while the host side has only rescan.
 */
#pragma once

#include "clap_abi/plugin.hpp"

namespace clap_abi {

inline constexpr char CLAP_EXT_AUDIO_PORTS_CONFIG[] = "clap.audio-ports-config";

extern "C" {

// Each bool is padded to the next field's alignment: has_main_input at 268 is followed by three
// bytes so its channel count sits at 272, and four more put the pointer at 280; the output half
// repeats this from 288 and ends at 304.
struct clap_audio_ports_config {
  clap_id id;
  char name[CLAP_NAME_SIZE];
  std::uint32_t input_port_count;
  std::uint32_t output_port_count;
  bool has_main_input;
  std::uint32_t main_input_channel_count;
  const char* main_input_port_type;
  bool has_main_output;
  std::uint32_t main_output_channel_count;
  const char* main_output_port_type;
};

struct clap_plugin_audio_ports_config {
  std::uint32_t (*count)(const clap_plugin* plugin);
  bool (*get)(const clap_plugin* plugin, std::uint32_t index, clap_audio_ports_config* config);
  bool (*select)(const clap_plugin* plugin, clap_id config_id);
};

struct clap_host_audio_ports_config {
  void (*rescan)(const clap_host* host);
};

}  // extern "C"

static_assert(sizeof(clap_audio_ports_config) == 304);
static_assert(offsetof(clap_audio_ports_config, input_port_count) == 260);
static_assert(offsetof(clap_audio_ports_config, has_main_input) == 268);
static_assert(offsetof(clap_audio_ports_config, main_input_channel_count) == 272);
static_assert(offsetof(clap_audio_ports_config, main_input_port_type) == 280);
static_assert(offsetof(clap_audio_ports_config, has_main_output) == 288);
static_assert(offsetof(clap_audio_ports_config, main_output_channel_count) == 292);
static_assert(offsetof(clap_audio_ports_config, main_output_port_type) == 296);
static_assert(sizeof(clap_plugin_audio_ports_config) == 24);
static_assert(sizeof(clap_host_audio_ports_config) == 8);

}  // namespace clap_abi
