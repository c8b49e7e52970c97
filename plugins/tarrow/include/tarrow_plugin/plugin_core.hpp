/*
 * Holds one instance's shared objects and hands the host its extensions through getters that
 * return copies of shared pointers, so each extension stays alive while the host still holds it.
 * The store, UI state and subscription registry are the same types that StateExtension takes, and
 * the channel count is the atomic that both audio-port extensions take. activate builds a
 * Processor and gives it to the adapter; deactivate takes it back.
 */
#pragma once

// The product side of an instance: the parameter store, the extension objects
// the adapter hands to the host, the UI state, and the processor built on
// every activation.

#include <atomic>
#include <memory>
#include <string_view>

#include "tarrow_plugin/audio_processor.hpp"
#include "tarrow_plugin/extensions.hpp"
#include "tarrow_plugin/editor/page_notify.hpp"
#include "tarrow_plugin/param_store.hpp"
#include "tarrow_plugin/saved_state.hpp"
#include "tarrow_plugin/state_extension.hpp"
#include "veva_clap_adapter/descriptor.hpp"
#include "veva_clap_adapter/entry_product.hpp"
#include "veva_clap_adapter/plugin_core.hpp"
#include "veva_rir_gui/controller.hpp"
#include "veva_rir_gui/size_state.hpp"

namespace tarrow_plugin {

class TarrowPluginCore final : public veva_clap_adapter::PluginCore {
 public:
  // The bundle is taken by value and consumed here.
  explicit TarrowPluginCore(veva_clap_adapter::CreationBundle bundle);

  // The returned Processor is owned by the caller until it comes back through deactivate. Between
  // the two calls, the core holds no owning pointer to it.
  veva_clap_adapter::Result<std::unique_ptr<veva_clap_adapter::Processor>> activate(
      const veva_clap_adapter::ActivateArgs& args) override;
  veva_clap_adapter::Status deactivate(std::unique_ptr<veva_clap_adapter::Processor> processor) override;
  std::shared_ptr<veva_clap_adapter::PluginAudioPorts> audio_ports() override { return audio_ports_; }
  std::shared_ptr<veva_clap_adapter::PluginConfigurableAudioPorts> configurable_audio_ports() override {
    return configurable_ports_;
  }
  // A null return means the extension is not offered. The same holds for render and tail below.
  std::shared_ptr<veva_clap_adapter::PluginNotePorts> note_ports() override { return nullptr; }
  std::shared_ptr<veva_clap_adapter::PluginParams> params() override { return params_; }
  std::shared_ptr<veva_clap_adapter::PluginState> state() override { return state_; }
  // Both null in a build without a webview back end: it has no editor.
  std::shared_ptr<veva_clap_adapter::PluginGui> gui() override { return controller_; }
  std::shared_ptr<veva_clap_adapter::PluginGuiLoop> gui_loop() override { return gui_loop_; }
  std::shared_ptr<veva_clap_adapter::PluginRender> render() override { return nullptr; }
  std::shared_ptr<veva_clap_adapter::PluginTail> tail() override { return nullptr; }
  // Always non-null once constructed. The value it reports does not depend on parameters or
  // bypass.
  std::shared_ptr<veva_clap_adapter::PluginLatency> latency() override { return latency_; }

  const std::shared_ptr<ParamStore>& store() const { return store_; }
  const std::shared_ptr<UiState>& ui_state() const { return ui_state_; }
  const std::shared_ptr<GuiSubscriptions>& subscriptions() const { return subscriptions_; }
  const std::shared_ptr<veva_rir_gui::GuiSizeState>& size_state() const { return size_state_; }
  // A relaxed load gives only this word. It gives no ordering with store or port changes made on
  // another thread, and the count may differ on the next call.
  std::uint32_t channel_count() const { return channel_count_->load(std::memory_order_relaxed); }

 private:
  veva_clap_adapter::HostContext host_context_;
  std::shared_ptr<veva_clap_adapter::ParameterEdits> parameter_edits_;
  std::shared_ptr<veva_clap_adapter::HostGuiHandle> host_gui_;
  std::shared_ptr<veva_clap_adapter::HostLoopHandle> host_loop_;
  std::shared_ptr<ParamStore> store_;
  // Shared rather than owned, so that the port extensions can read and write the same counter as
  // this core.
  std::shared_ptr<std::atomic<std::uint32_t>> channel_count_;
  std::shared_ptr<AudioPortsExtension> audio_ports_;
  std::shared_ptr<ConfigurableAudioPortsExtension> configurable_ports_;
  std::shared_ptr<ParamsExtension> params_;
  std::shared_ptr<UiState> ui_state_;
  // The registry that state restore pushes parameter and UI-state messages to.
  std::shared_ptr<GuiSubscriptions> subscriptions_;
  std::shared_ptr<veva_rir_gui::GuiSizeState> size_state_;
  std::shared_ptr<veva_rir_gui::GuiScaleCell> scale_;
  std::shared_ptr<veva_rir_gui::GuiController> controller_;
  std::shared_ptr<veva_clap_adapter::PluginGuiLoop> gui_loop_;
  std::shared_ptr<StateExtension> state_;
  std::shared_ptr<LatencyExtension> latency_;
};

// Builds the core for `plugin_id`; nothing for an id that is not exactly ours.
std::unique_ptr<veva_clap_adapter::PluginCore> create_plugin_core(std::string_view plugin_id,
                                                                  veva_clap_adapter::CreationBundle bundle);

}  // namespace tarrow_plugin
