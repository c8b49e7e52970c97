#pragma once

#include "clap_abi/plugin.hpp"

namespace veva_clap_adapter::abi {

// clap_plugin.process; lives with the process call's own code.
clap_abi::clap_process_status plugin_process(const clap_abi::clap_plugin* plugin,
                                             const clap_abi::clap_process* process);

}  // namespace veva_clap_adapter::abi
