#pragma once

#include "veva_clap_adapter/descriptor.hpp"
#include "veva_clap_adapter/entry.hpp"

namespace tarrow_plugin {

// The library's entry state over this product; created on first use and
// never freed.
veva_clap_adapter::EntryState& entry_state();

// The product's one plug-in.
const veva_clap_adapter::PluginDescriptor& plugin_descriptor();

}  // namespace tarrow_plugin
