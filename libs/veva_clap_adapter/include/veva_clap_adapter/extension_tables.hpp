/*
 * Declares the adapter's constant CLAP extension tables, each a struct of function pointers that
 * the host calls through. As single const objects with static storage, each exists once per loaded
 * library, is shared by every instance, and keeps a fixed address while the library stays loaded.
 */
#pragma once

// The extension tables that get_extension hands out; each is defined in its
// extension's own source file.

#include "clap_abi/ext/audio_ports.hpp"
#include "clap_abi/ext/configurable_audio_ports.hpp"
#include "clap_abi/ext/gui.hpp"
#include "clap_abi/ext/latency.hpp"
#include "clap_abi/ext/note_ports.hpp"
#include "clap_abi/ext/params.hpp"
#include "clap_abi/ext/posix_fd_support.hpp"
#include "clap_abi/ext/render.hpp"
#include "clap_abi/ext/state.hpp"
#include "clap_abi/ext/tail.hpp"
#include "clap_abi/ext/timer_support.hpp"
#include "clap_abi/info_factories.hpp"

namespace veva_clap_adapter::abi {

// The first eight follow the order of PluginInstance::offered (audio ports through tail); latency,
// the VST3 table and the two loop tables have no flag there.
extern const clap_abi::clap_plugin_audio_ports kAudioPortsTable;
extern const clap_abi::clap_plugin_configurable_audio_ports kConfigurableAudioPortsTable;
extern const clap_abi::clap_plugin_note_ports kNotePortsTable;
extern const clap_abi::clap_plugin_params kParamsTable;
extern const clap_abi::clap_plugin_state kStateTable;
extern const clap_abi::clap_plugin_gui kGuiTable;
extern const clap_abi::clap_plugin_render kRenderTable;
extern const clap_abi::clap_plugin_tail kTailTable;
extern const clap_abi::clap_plugin_latency kLatencyTable;
extern const clap_abi::clap_plugin_as_vst3 kPluginAsVst3Table;
// This table and the timer table below both serve the one PluginGuiLoop that PluginCore::gui_loop
// returns, which is offered on POSIX only.
extern const clap_abi::clap_plugin_posix_fd_support kPosixFdSupportTable;
extern const clap_abi::clap_plugin_timer_support kTimerSupportTable;

}  // namespace veva_clap_adapter::abi
