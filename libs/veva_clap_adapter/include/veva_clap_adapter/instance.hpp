#pragma once

// One plug-in instance as a host sees it: the clap_plugin record, the
// product's core and extension objects, the host context and handles, and the
// processor slot that joins activation (main thread) with processing (audio
// thread).

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

#include "clap_abi/plugin.hpp"
#include "veva_clap_adapter/entry_product.hpp"
#include "veva_clap_adapter/ext/audio_ports.hpp"
#include "veva_clap_adapter/ext/gui.hpp"
#include "veva_clap_adapter/ext/latency.hpp"
#include "veva_clap_adapter/ext/params.hpp"
#include "veva_clap_adapter/ext/render.hpp"
#include "veva_clap_adapter/ext/state.hpp"
#include "veva_clap_adapter/ext/tail.hpp"
#include "veva_clap_adapter/host_bindings.hpp"
#include "veva_clap_adapter/host_context.hpp"
#include "veva_clap_adapter/plugin_core.hpp"

namespace veva_clap_adapter {

// A one-byte flag set with compare-and-swap. The audio side only tries it;
// the main side may spin for it (the audio side holds it for one call).
class BusyFlag {
 public:
  bool try_set() noexcept { return !flag_.exchange(true, std::memory_order_acquire); }
  void set_waiting() noexcept;
  void clear() noexcept { flag_.store(false, std::memory_order_release); }
  bool is_set() const noexcept { return flag_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> flag_{false};
};

// The lock around the GUI entries that change the editor: only ever tried.
// destroy may arrive while a GUI entry holds it (re-entered from the host, or
// from another thread); the instance must then outlive that entry, so destroy
// leaves a mark and the entry finishes the destruction when it lets go.
class GuiCallbackLock {
 public:
  bool try_lock() noexcept;
  // True when a destroy was deferred behind this holder: the caller now owns
  // the lock for the destruction and must carry it out.
  [[nodiscard]] bool unlock() noexcept;
  // Takes the lock for destroy (true), or marks destroy as pending behind the
  // current holder (false).
  bool lock_or_defer_destroy() noexcept;

 private:
  static constexpr std::uint8_t kHeld = 1;
  static constexpr std::uint8_t kDestroyPending = 2;
  std::atomic<std::uint8_t> state_{0};
};

struct PluginInstance {
  HostContext host_context;
  // audio ports, configurable audio ports, note ports, params, state, gui, render, tail
  std::array<bool, 8> offered{};
  EntryProduct* entry = nullptr;
  HostHandles handles;
  clap_abi::clap_plugin plugin{};

  std::mutex core_lock;
  std::unique_ptr<PluginCore> core;

  std::shared_ptr<PluginAudioPorts> audio_ports;
  std::shared_ptr<PluginConfigurableAudioPorts> configurable_audio_ports;
  std::shared_ptr<PluginNotePorts> note_ports;
  std::shared_ptr<PluginParams> params;
  std::shared_ptr<PluginState> state;
  std::shared_ptr<PluginGui> gui;
  std::shared_ptr<PluginRender> render;
  std::shared_ptr<PluginTail> tail;
  std::shared_ptr<PluginLatency> latency;
  std::shared_ptr<PluginGuiLoop> gui_loop;

  // Guarded by processor_busy.
  std::unique_ptr<Processor> processor;

  GuiCallbackLock gui_callback_lock;
  BusyFlag processor_busy;
  BusyFlag lifecycle_busy;
};

// The instance behind a host's plug-in pointer, or null when either pointer is.
inline PluginInstance* instance_of(const clap_abi::clap_plugin* plugin) noexcept {
  if (plugin == nullptr || plugin->plugin_data == nullptr) return nullptr;
  return static_cast<PluginInstance*>(plugin->plugin_data);
}

// Builds an instance for a plug-in id the factory has already matched to
// `descriptor`, with the host context the factory made from the host's name
// (`clap_host_name`, already made valid UTF-8): host handles, the product's
// core and its extension objects. Null (after a warning) when the product
// gives no core. The main-thread hook of native CLAP hosts is attached here
// and detached by destroy.
const clap_abi::clap_plugin* create_plugin_instance(EntryProduct& product,
                                                    const clap_abi::clap_plugin_descriptor* descriptor,
                                                    std::string_view plugin_id, const clap_abi::clap_host* host,
                                                    HostContext host_context, std::string_view clap_host_name);

// Carries out the destruction of an instance whose GUI lock the caller holds.
void finish_destroy(PluginInstance* instance) noexcept;

}  // namespace veva_clap_adapter
