/*
 * Builds the plugin core around one ParamStore held by the params extension, the editor, the state
 * extension and each audio processor, and one channel count shared by the two audio port
 * extensions. The constructor sets up the GUI size state. It creates an editor controller only
 * where a web context is available. activate records the sample rate and block size in the store
 * and then hands out a processor bound to the same store. deactivate clears that context before
 * releasing the processor.
 */
#include "tarrow_plugin/plugin_core.hpp"

#include <tuple>

#include <fmt/format.h>

#include "tarrow_plugin/editor/editor.hpp"
#include "tarrow_plugin/editor/editor_frontend.hpp"
#include "tarrow_plugin/entry.hpp"
#include "veva_rir_gui/host_loop.hpp"
#include "veva_rir_gui/web_context.hpp"
#include "veva_log/file_logger.hpp"
#include "veva_log/log.hpp"

namespace tarrow_plugin {

namespace va = veva_clap_adapter;

namespace {

constexpr std::string_view kPluginTarget = "tarrow_plugin::plugin";

void log_parameter_schema() {
  // Returns early so no schema line is formatted unless debug logging is on for this target. Every
  // id below PARAM_COUNT yields info, so info is not checked before use.
  if (!veva_log::enabled(veva_log::Level::Debug, kPluginTarget)) return;
  for (std::uint32_t id = 0; id < PARAM_COUNT; ++id) {
    const auto info = host_param_info(id);
    veva_log::debug(kPluginTarget,
                    fmt::format("host parameter schema: id={}, name={}, min={}, max={}, default={}, "
                                "automatable={}, stepped={}, enum={}, bypass={}",
                                id, info->name, info->min_value, info->max_value, info->default_value,
                                info->is_automatable, info->is_stepped, info->is_enum, info->is_bypass));
  }
}

}  // namespace

// The channel count starts at 2 and lives in one atomic that both port extensions hold. The store
// is created once here and handed to every part that reads or writes parameters.
TarrowPluginCore::TarrowPluginCore(va::CreationBundle bundle)
    : host_context_(std::move(bundle.host_context)),
      parameter_edits_(std::move(bundle.parameter_edits)),
      host_gui_(std::move(bundle.host_gui)),
      host_loop_(std::move(bundle.host_loop)),
      store_(std::make_shared<ParamStore>()),
      channel_count_(std::make_shared<std::atomic<std::uint32_t>>(2)),
      audio_ports_(std::make_shared<AudioPortsExtension>(channel_count_)),
      configurable_ports_(std::make_shared<ConfigurableAudioPortsExtension>(channel_count_)),
      params_(std::make_shared<ParamsExtension>(store_)),
      ui_state_(std::make_shared<UiState>()),
      subscriptions_(create_gui_subscriptions()),
      latency_(std::make_shared<LatencyExtension>()) {
  // Default size 1320 x 860, limited to between 1100 x 720 and 2560 x 1600.
  std::tie(size_state_, scale_) =
      veva_rir_gui::GuiSizeState::create(1320, 860, veva_rir_gui::GuiSizeLimits{1100, 720, 2560, 1600});
  size_state_->set_unscaled_sizes(false);
  // A build that cannot open the page (no webview back end: the Windows
  // build) offers the host no editor at all, so that the host shows its own
  // controls for the parameters; an editor it offered would open as an empty
  // window, its failure only in the log.
  if (veva_rir_gui::web_context_available()) {
    veva_rir_gui::GuiControllerOptions gui_options;
    gui_options.host_loop = host_loop_;
    // The editor instance holds the same store, UI state and subscriptions that the state
    // extension gets below, so both work on one set of values.
    controller_ = std::make_shared<veva_rir_gui::GuiController>(
        host_context_,
        editor_runtime_factory(EditorInstance{host_context_, ui_state_, store_, subscriptions_, parameter_edits_,
                                              host_gui_, size_state_, scale_, editor_frontend_archive()}),
        size_state_, scale_, std::make_shared<veva_rir_gui::ControllerState>(), std::move(gui_options));
#ifndef _WIN32
    // There is no message window to wake the GUI thread here: the host runs
    // the editor's events through these.
    gui_loop_ = veva_rir_gui::make_plugin_gui_loop();
#endif
  }
  // Created whether or not an editor exists, from the same UI state, store and subscriptions.
  state_ = std::make_shared<StateExtension>(ui_state_, store_, subscriptions_);
  // This product never asks the host to mark its state dirty.
  bundle.host_state.reset();
}

va::Result<std::unique_ptr<va::Processor>> TarrowPluginCore::activate(const va::ActivateArgs& args) {
  veva_log::debug(kPluginTarget,
                  fmt::format("activating audio processor: plugin_id={}, sample_rate={}, min_frames_count={}, "
                              "max_frames_count={}, audio_channel_count={}",
                              plugin_descriptor().id, args.sample_rate, args.min_frames, args.max_frames,
                              channel_count()));
  // The store gets the rate as float and the maximum block size, and is marked active, before a
  // processor bound to the same store is created.
  store_->set_audio_context(static_cast<float>(args.sample_rate), args.max_frames, true);
  return std::unique_ptr<va::Processor>(std::make_unique<AudioProcessor>(store_, args.sample_rate));
}

va::Status TarrowPluginCore::deactivate(std::unique_ptr<va::Processor> processor) {
  veva_log::debug(kPluginTarget, "deactivating audio processor");
  // Clears the context to rate 0, 0 frames and inactive before the processor is released, in the
  // reverse order of activate.
  store_->set_audio_context(0.0f, 0, false);
  processor.reset();
  return va::success();
}

std::unique_ptr<va::PluginCore> create_plugin_core(std::string_view plugin_id, va::CreationBundle bundle) {
  const auto& descriptor = plugin_descriptor();
  // A request for any other id yields nullptr, not a core.
  if (plugin_id != descriptor.id) return nullptr;
  // Logging starts before the debug lines and the schema dump below are written.
  veva_log::init_logging("Quillon Tarrow");
  veva_log::debug(kPluginTarget,
                  fmt::format("creating plugin core: id={}, name={}", descriptor.id, descriptor.name));
  log_parameter_schema();
  return std::make_unique<TarrowPluginCore>(std::move(bundle));
}

}  // namespace tarrow_plugin
