// The one symbol the library exports: the CLAP entry record. Hosts (and the
// VST3 wrapping layer) find it by this name.
#include "clap_abi/entry.hpp"
#include "tarrow_plugin/entry.hpp"
#include "veva_clap_adapter/module_entry.hpp"

// A DLL that marks one symbol for export exports only that one; an ELF
// library keeps everything else hidden through the visibility flags and the
// version script.
#ifdef _WIN32
#define TARROW_ENTRY_EXPORT __declspec(dllexport)
#else
#define TARROW_ENTRY_EXPORT __attribute__((visibility("default")))
#endif

extern "C" TARROW_ENTRY_EXPORT const clap_abi::clap_plugin_entry clap_entry =
    veva_clap_adapter::make_plugin_entry<&veva_clap_adapter::module_entry_state<&tarrow_plugin::entry_state>>();

namespace {

// Nothing in the library calls clap_entry by name; reading it through an
// accessor into a global at load keeps every linker (and link-time
// optimisation) from discarding the record.
const clap_abi::clap_plugin_entry* entry_record() { return &clap_entry; }
[[gnu::used]] clap_abi::clap_plugin_entry g_entry_keep_alive = *entry_record();

}  // namespace
