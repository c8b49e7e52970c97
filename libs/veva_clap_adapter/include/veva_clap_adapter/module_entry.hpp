#pragma once

// What every loadable module adds around its entry state: when the host
// unloads the library after its last deinit, logging gives back its file and
// ring (hosts that scan plug-ins load and unload libraries many times). A host
// that exits without deinit may still have threads in our code, so then
// nothing is freed.

#include "veva_clap_adapter/entry.hpp"
#include "veva_log/file_logger.hpp"
#include "veva_log/rt.hpp"

namespace veva_clap_adapter {

template <EntryState& (*State)()>
EntryState& module_entry_state() {
  struct ReleaseAtUnload {
    ~ReleaseAtUnload() {
      if (State().init_count() == 0) veva_log::release_logging();
    }
  };
  EntryState& state = State();
  // Statics are destroyed in reverse order of construction: make the entry
  // state and the drain thread's owner exist first so that the release runs
  // while both are still alive.
  (void)veva_log::rt::rt_log_drain_running();
  static ReleaseAtUnload release_at_unload;
  return state;
}

}  // namespace veva_clap_adapter
