// clap_plugin_audio_ports. Hosts may ask while processing: ring logging only.

#include "instance_entry.hpp"
#include "log_format.hpp"
#include "veva_clap_adapter/extension_tables.hpp"
#include "veva_clap_adapter/ffi.hpp"
#include "veva_clap_adapter/guard.hpp"
#include "veva_clap_adapter/instance.hpp"

namespace veva_clap_adapter::abi {
namespace {

using clap_abi::clap_plugin;
using detail::bool_text;
using detail::Level;
using detail::rt_logf;

constexpr std::string_view kTarget = "veva_clap_adapter::abi::audio_ports";

// The inverse of audio_port_type_from_text. Other yields a null port_type, so the host gets no
// type string for such ports.
const char* port_type_text(AudioPortType type) noexcept {
  switch (type) {
    case AudioPortType::Mono: return clap_abi::CLAP_PORT_MONO;
    case AudioPortType::Stereo: return clap_abi::CLAP_PORT_STEREO;
    case AudioPortType::Other: break;
  }
  return nullptr;
}

std::uint32_t audio_ports_count(const clap_plugin* plugin, bool is_input) {
  // with_instance returns the fallback 0 after the first lambda when the plugin has no instance;
  // otherwise it returns the second lambda's result.
  return with_instance(
      plugin, std::uint32_t{0},
      [&] {
        rt_logf(Level::Warn, kTarget, "audio_ports.count: missing plugin instance is_input={}", bool_text(is_input));
      },
      [&](PluginInstance* instance) -> std::uint32_t {
        if (instance->audio_ports == nullptr) {
          rt_logf(Level::Warn, kTarget, "audio_ports.count: plugin has no audio ports is_input={}",
                  bool_text(is_input));
          return 0;
        }
        return instance->audio_ports->count(is_input);
      });
}

bool audio_ports_get(const clap_plugin* plugin, std::uint32_t index, bool is_input,
                     clap_abi::clap_audio_port_info* info) {
  return with_instance(
      plugin, false,
      [&] {
        rt_logf(Level::Warn, kTarget, "audio_ports.get: missing plugin instance index={} is_input={}", index,
                bool_text(is_input));
      },
      [&](PluginInstance* instance) {
        // The output pointer is checked before the product is asked, so a null info never reaches
        // the lookup.
        if (info == nullptr) {
          rt_logf(Level::Warn, kTarget, "audio_ports.get: null output pointer index={} is_input={}", index,
                  bool_text(is_input));
          return false;
        }
        if (instance->audio_ports == nullptr) {
          rt_logf(Level::Warn, kTarget, "audio_ports.get: plugin has no audio ports index={} is_input={}", index,
                  bool_text(is_input));
          return false;
        }
        // An empty result means the index is out of range for that direction. On every false
        // return, info is left unwritten.
        std::optional<AudioPortInfo> port = instance->audio_ports->get(index, is_input);
        if (!port) {
          rt_logf(Level::Warn, kTarget, "audio_ports.get: invalid index={} is_input={}", index, bool_text(is_input));
          return false;
        }
        info->id = port->id;
        ffi::copy_fixed_text(info->name, port->name);
        // Each boolean becomes its CLAP flag bit and the bits are OR-ed together; a false field
        // contributes 0.
        info->flags = (port->is_main ? clap_abi::CLAP_AUDIO_PORT_IS_MAIN : 0u) |
                      (port->supports_64bits ? clap_abi::CLAP_AUDIO_PORT_SUPPORTS_64BITS : 0u) |
                      (port->prefers_64bits ? clap_abi::CLAP_AUDIO_PORT_PREFERS_64BITS : 0u) |
                      (port->requires_common_sample_size ? clap_abi::CLAP_AUDIO_PORT_REQUIRES_COMMON_SAMPLE_SIZE : 0u);
        info->channel_count = port->channel_count;
        info->port_type = port_type_text(port->port_type);
        // A port with no in-place partner reports CLAP_INVALID_ID.
        info->in_place_pair = port->in_place_pair.value_or(clap_abi::CLAP_INVALID_ID);
        return true;
      });
}

}  // namespace

// Member order follows the CLAP table: count, then get.
const clap_abi::clap_plugin_audio_ports kAudioPortsTable{audio_ports_count, audio_ports_get};

}  // namespace veva_clap_adapter::abi
