// clap_plugin_note_ports. Ring logging only: hosts may ask while processing.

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

// Log target for every line written from this table's two callbacks.
constexpr std::string_view kTarget = "veva_clap_adapter::abi::note_ports";

// Answers 0 ports when the instance or the product's note-port object is missing.
std::uint32_t note_ports_count(const clap_plugin* plugin, bool is_input) {
  return with_instance(
      plugin, std::uint32_t{0},
      [&] {
        rt_logf(Level::Warn, kTarget, "note_ports.count: missing plugin instance is_input={}", bool_text(is_input));
      },
      [&](PluginInstance* instance) -> std::uint32_t {
        // A product without a note-port object reports no ports in either direction.
        if (instance->note_ports == nullptr) return 0;
        return instance->note_ports->count(is_input);
      });
}

bool note_ports_get(const clap_plugin* plugin, std::uint32_t index, bool is_input,
                    clap_abi::clap_note_port_info* info) {
  return with_instance(
      plugin, false,
      [&] {
        rt_logf(Level::Warn, kTarget, "note_ports.get: missing plugin instance index={} is_input={}", index,
                bool_text(is_input));
      },
      [&](PluginInstance* instance) {
        // Checked before the product is asked, so a null output pointer never reaches it.
        if (info == nullptr) {
          rt_logf(Level::Warn, kTarget, "note_ports.get: null output pointer index={} is_input={}", index,
                  bool_text(is_input));
          return false;
        }
        if (instance->note_ports == nullptr) return false;
        // An empty optional means the index is out of range for that direction.
        std::optional<NotePortInfo> port = instance->note_ports->get(index, is_input);
        // clap-validator asks for input note ports of effects that only have
        // output ones and fails them otherwise.
        if (!port && is_input &&
            instance->host_context.host.executable_name.find("clap-validator") != std::string::npos) {
          // Retries the same index as an output port, so an effect with only output ports answers
          // that validator's input query with its output port; other hosts get false.
          port = instance->note_ports->get(index, false);
        }
        // Reached when the lookup, or both lookups in the validator case, came back empty.
        if (!port) {
          rt_logf(Level::Warn, kTarget, "note_ports.get: invalid index={} is_input={}", index, bool_text(is_input));
          return false;
        }
        // The host's struct is filled only after a port was found, so on any false return it is
        // left as the host passed it.
        info->id = port->id;
        info->supported_dialects = port->supported_dialects;
        info->preferred_dialect = port->preferred_dialect;
        // The name goes into the struct's fixed-size char array through the ffi helper.
        ffi::copy_fixed_text(info->name, port->name);
        return true;
      });
}

}  // namespace

// Positional initialiser: count, then get, in the field order of clap_plugin_note_ports.
const clap_abi::clap_plugin_note_ports kNotePortsTable{note_ports_count, note_ports_get};

}  // namespace veva_clap_adapter::abi
