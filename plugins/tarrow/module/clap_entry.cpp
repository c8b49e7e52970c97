// The one symbol the library exports: the CLAP entry record. Hosts (and the
// VST3 wrapping layer) find it by this name.
#include "clap_abi/entry.hpp"
#include "tarrow_plugin/entry.hpp"
#include "veva_clap_adapter/entry.hpp"
#include "veva_log/file_logger.hpp"
#include "veva_log/rt.hpp"

namespace {

// When the host unloads us after its last deinit, give back what logging
// holds (its file, the 1.5 MiB ring): hosts that scan plug-ins load and unload
// libraries many times. A host that exits without deinit may still have
// threads in our code, so then nothing is freed.
struct ReleaseAtUnload {
  ~ReleaseAtUnload() {
    if (tarrow_plugin::entry_state().init_count() == 0) veva_log::release_logging();
  }
};

veva_clap_adapter::EntryState& module_entry_state() {
  veva_clap_adapter::EntryState& state = tarrow_plugin::entry_state();
  // Statics are destroyed in reverse order of construction: make the entry
  // state and the drain thread's owner exist first so that the release runs
  // while both are still alive.
  (void)veva_log::rt::rt_log_drain_running();
  static ReleaseAtUnload release_at_unload;
  return state;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const clap_abi::clap_plugin_entry clap_entry =
    veva_clap_adapter::make_plugin_entry<&module_entry_state>();

namespace {

// Nothing in the library calls clap_entry by name; reading it through an
// accessor into a global at load keeps every linker (and link-time
// optimisation) from discarding the record.
const clap_abi::clap_plugin_entry* entry_record() { return &clap_entry; }
[[gnu::used]] clap_abi::clap_plugin_entry g_entry_keep_alive = *entry_record();

}  // namespace
