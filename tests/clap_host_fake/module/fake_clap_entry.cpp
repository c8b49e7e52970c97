// The fake product as a loadable .clap: exports only clap_entry, like the
// real library, so the adapter can be driven through dlopen.
#include "clap_abi/entry.hpp"
#include "veva_clap_adapter/testing/fake_product.hpp"
#include "veva_clap_adapter/module_entry.hpp"

namespace {

veva_clap_adapter::EntryState& entry_state() {
  static veva_clap_adapter::EntryState state(veva_clap_adapter_testing::fake_entry_product());
  return state;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const clap_abi::clap_plugin_entry clap_entry =
    veva_clap_adapter::make_plugin_entry<&veva_clap_adapter::module_entry_state<&entry_state>>();

namespace {

const clap_abi::clap_plugin_entry* entry_record() { return &clap_entry; }
[[gnu::used]] clap_abi::clap_plugin_entry g_entry_keep_alive = *entry_record();

}  // namespace
