// clap_plugin_state: the adapter moves the bytes; the product's PluginState
// makes and reads them.

#include "instance_entry.hpp"
#include "log_format.hpp"
#include "veva_clap_adapter/extension_tables.hpp"
#include "veva_clap_adapter/ffi.hpp"
#include "veva_clap_adapter/guard.hpp"
#include "veva_clap_adapter/instance.hpp"

namespace veva_clap_adapter::abi {
namespace {

using clap_abi::clap_plugin;
using detail::Level;
using detail::logf;

constexpr std::string_view kTarget = "veva_clap_adapter::abi::state_extension";

// A null stream and missing state support are both checked before the product builds any bytes.
bool state_save(const clap_plugin* plugin, const clap_abi::clap_ostream* stream) {
  return with_instance(
      plugin, false, [&] { logf(Level::Warn, kTarget, "state.save: missing plugin instance"); },
      [&](PluginInstance* instance) {
        if (stream == nullptr) {
          logf(Level::Warn, kTarget, "state.save: null stream");
          return false;
        }
        if (instance->state == nullptr) {
          logf(Level::Debug, kTarget, "state.save: plugin has no state support");
          return false;
        }
        // The whole state is built in memory first, then written with a single helper call.
        Result<std::vector<std::uint8_t>> bytes = instance->state->save();
        if (!bytes.ok()) {
          logf(Level::Warn, kTarget, "state.save: plugin save_state failed: {}", bytes.error().text());
          return false;
        }
        // The size is taken before writing, so both the failure and success log lines report the
        // same length.
        const std::size_t size = bytes.value().size();
        // A write failure returns false; this code makes no second attempt.
        if (!ffi::write_stream(*stream, bytes.value())) {
          logf(Level::Warn, kTarget, "state.save: writing state stream failed byte_len={}", size);
          return false;
        }
        logf(Level::Debug, kTarget, "state.save: wrote byte_len={}", size);
        return true;
      });
}

bool state_load(const clap_plugin* plugin, const clap_abi::clap_istream* stream) {
  return with_instance(
      plugin, false, [&] { logf(Level::Warn, kTarget, "state.load: missing plugin instance"); },
      [&](PluginInstance* instance) {
        if (stream == nullptr) {
          logf(Level::Warn, kTarget, "state.load: null stream");
          return false;
        }
        // The stream is read to its end before state support is checked, so a plugin without state
        // support still consumes the host's stream.
        std::optional<std::vector<std::uint8_t>> bytes = ffi::read_stream_to_end(*stream);
        if (!bytes) {
          logf(Level::Warn, kTarget, "state.load: failed to read state stream");
          return false;
        }
        if (instance->state == nullptr) {
          logf(Level::Debug, kTarget, "state.load: plugin has no state support");
          return false;
        }
        // The size is taken before the bytes are moved into load, since the moved-from vector no
        // longer holds them.
        const std::size_t size = bytes->size();
        Status status = instance->state->load(std::move(*bytes));
        if (!status.ok()) {
          logf(Level::Warn, kTarget, "state.load: plugin restore_state failed: {}", status.error().text());
          return false;
        }
        // After a successful load the host is asked to reread every parameter value, since the
        // restored state may have changed them; a failed load skips this.
        instance->handles.parameter_edits->rescan_values();
        logf(Level::Debug, kTarget, "state.load: restored byte_len={}", size);
        return true;
      });
}

}  // namespace

// Positional initialiser: save, then load.
const clap_abi::clap_plugin_state kStateTable{state_save, state_load};

}  // namespace veva_clap_adapter::abi
