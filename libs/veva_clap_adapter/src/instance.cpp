/*
 * Builds the clap_plugin record a host drives and implements its lifecycle entry points on a
 * PluginInstance. create_plugin_instance makes the host handles and asks the product's plugin list
 * for a core. It then caches the core's extension objects and a mask of offered tables, fills the
 * record's function table and hands the host that record. Activation, deactivation, reset and
 * destruction coordinate through two BusyFlags: lifecycle_busy for lifecycle calls and
 * processor_busy for the processor slot, with core_lock around calls into the core. Destruction
 * goes through GuiCallbackLock, so finish_destroy runs only once no GUI callback holds the
 * instance.
 */
#include "veva_clap_adapter/instance.hpp"

#include <cstring>
#include <thread>
#include <utility>

#include "instance_entry.hpp"
#include "instance_functions.hpp"
#include "log_format.hpp"
#include "veva_clap_adapter/extension_tables.hpp"
#include "veva_clap_adapter/guard.hpp"

namespace veva_clap_adapter {
namespace {

using detail::Level;
using detail::logf;
using detail::rt_log;

constexpr std::string_view kTarget = "veva_clap_adapter::abi";

// Clears a flag when the scope ends, also when a body fails abnormally, so a
// caught failure never leaves the instance locked for good.
class FlagRelease {
 public:
  explicit FlagRelease(BusyFlag& flag) noexcept : flag_(&flag) {}
  FlagRelease(const FlagRelease&) = delete;
  FlagRelease& operator=(const FlagRelease&) = delete;
  ~FlagRelease() {
    if (flag_ != nullptr) flag_->clear();
  }

 private:
  BusyFlag* flag_;
};

bool plugin_init(const clap_abi::clap_plugin* plugin) {
  return with_instance(
      plugin, false, [&] { logf(Level::Warn, kTarget, "plugin.init: missing plugin instance"); },
      // The core was built with the instance; there is nothing left to do.
      [&](PluginInstance*) { return true; });
}

bool plugin_activate(const clap_abi::clap_plugin* plugin, double sample_rate, std::uint32_t min_frames,
                     std::uint32_t max_frames) {
  return with_instance(
      plugin, false, [&] { logf(Level::Warn, kTarget, "plugin.activate: missing plugin instance"); },
      [&](PluginInstance* instance) {
        // Uses try_set rather than set_waiting, so an activate that overlaps another lifecycle
        // call is refused instead of waiting.
        if (!instance->lifecycle_busy.try_set()) {
          logf(Level::Warn, kTarget, "plugin.activate: lifecycle is busy");
          return false;
        }
        FlagRelease lifecycle(instance->lifecycle_busy);
        bool has_processor = true;
        // If processor_busy is already held, a processor is in use or being installed, so
        // has_processor stays true and activation is refused. Otherwise the slot is inspected and
        // the flag released at once.
        if (instance->processor_busy.try_set()) {
          has_processor = instance->processor != nullptr;
          instance->processor_busy.clear();
        }
        if (has_processor) {
          logf(Level::Warn, kTarget, "plugin.activate: processor already exists or audio callback is busy");
          return false;
        }
        // core_lock is held only for the core's activate call, not while the result is installed.
        Result<std::unique_ptr<Processor>> result = [&] {
          std::lock_guard lock(instance->core_lock);
          return instance->core->activate(ActivateArgs{sample_rate, min_frames, max_frames});
        }();
        if (!result.ok()) {
          logf(Level::Warn, kTarget, "plugin.activate: plugin activate failed: {}", result.error().to_string());
          return false;
        }
        // Installation waits for processor_busy so the slot is never swapped while another holder
        // has it.
        instance->processor_busy.set_waiting();
        FlagRelease busy(instance->processor_busy);
        std::unique_ptr<Processor> previous = std::exchange(instance->processor, std::move(result).value());
        // Any previous processor is destroyed here, inside the busy scope, before the flag clears.
        previous.reset();
        return true;
      });
}

// Takes the processor out of the slot, waiting for the audio side's turn.
std::unique_ptr<Processor> take_processor(PluginInstance& instance) {
  // Waits for processor_busy instead of giving up, so the caller always gets the slot's contents,
  // which are null when it is empty.
  instance.processor_busy.set_waiting();
  FlagRelease busy(instance.processor_busy);
  return std::move(instance.processor);
}

void deactivate_taken(PluginInstance& instance, std::unique_ptr<Processor> processor, std::string_view operation) {
  // core_lock serialises this deactivate with activate's call into the core.
  std::lock_guard lock(instance.core_lock);
  Status status = instance.core->deactivate(std::move(processor));
  if (!status.ok()) {
    logf(Level::Warn, kTarget, "{}: plugin deactivate failed: {}", operation, status.error().to_string());
  }
}

void plugin_deactivate(const clap_abi::clap_plugin* plugin) {
  with_instance_void(
      plugin, [&] { logf(Level::Warn, kTarget, "plugin.deactivate: missing plugin instance"); },
      [&](PluginInstance* instance) {
        // Unlike activate, deactivate waits for lifecycle_busy instead of returning, so an
        // overlapping lifecycle call delays it rather than cancelling it.
        instance->lifecycle_busy.set_waiting();
        FlagRelease lifecycle(instance->lifecycle_busy);
        std::unique_ptr<Processor> processor = take_processor(*instance);
        // Deactivating an inactive instance does nothing, and the core's deactivate is never
        // handed null here.
        if (processor == nullptr) return;
        deactivate_taken(*instance, std::move(processor), "plugin.deactivate");
      });
}

void plugin_destroy(const clap_abi::clap_plugin* plugin) {
  with_instance_void(
      plugin, [&] { logf(Level::Warn, kTarget, "plugin.destroy: missing plugin instance"); },
      [&](PluginInstance* instance) {
        // lock_or_defer_destroy either takes the GUI lock for this call or marks destruction
        // pending on the callback that holds it.
        if (!instance->gui_callback_lock.lock_or_defer_destroy()) {
          // Freeing the instance now would pull it from under the running GUI
          // callback; that callback finishes the destruction when it returns.
          logf(Level::Warn, kTarget, "plugin.destroy: a GUI callback is active; destroying when it returns");
          return;
        }
        finish_destroy(instance);
      });
}

bool plugin_start_processing(const clap_abi::clap_plugin* plugin) {
  return with_instance(
      plugin, false, [&] { rt_log(Level::Warn, kTarget, "plugin.start_processing: missing plugin instance"); },
      [&](PluginInstance* instance) {
        // Busy means a process call or an installation is running: either way
        // there is (about to be) a processor.
        if (!instance->processor_busy.try_set()) return true;
        const bool has_processor = instance->processor != nullptr;
        instance->processor_busy.clear();
        if (!has_processor) rt_log(Level::Warn, kTarget, "plugin.start_processing: no processor is available");
        return has_processor;
      });
}

// Has nothing to undo, because start_processing only checks that a processor exists.
void plugin_stop_processing(const clap_abi::clap_plugin*) {}

void plugin_reset(const clap_abi::clap_plugin* plugin) {
  with_instance_void(
      plugin, [&] { rt_log(Level::Warn, kTarget, "plugin.reset: missing plugin instance"); },
      [&](PluginInstance* instance) {
        // Skips the reset when the slot is held instead of waiting, so this call never spins.
        if (!instance->processor_busy.try_set()) {
          rt_log(Level::Warn, kTarget, "plugin.reset: processor is busy");
          return;
        }
        FlagRelease busy(instance->processor_busy);
        if (instance->processor == nullptr) {
          rt_log(Level::Debug, kTarget, "plugin.reset: no processor is available");
          return;
        }
        instance->processor->reset();
      });
}

// An exact, case-sensitive comparison; plugin_get_extension rules out a null id before calling it.
bool is(const char* id, const char* known) noexcept { return std::strcmp(id, known) == 0; }

const void* plugin_get_extension(const clap_abi::clap_plugin* plugin, const char* id) {
  return run_guarded(static_cast<const void*>(nullptr), [&]() -> const void* {
    if (id == nullptr) {
      rt_log(Level::Warn, kTarget, "plugin.get_extension: null extension id");
      return nullptr;
    }
    PluginInstance* instance = instance_of(plugin);
    if (instance == nullptr) {
      rt_log(Level::Warn, kTarget, "plugin.get_extension: missing plugin instance");
      return nullptr;
    }
    // offered holds one flag per optional table, indexed as create_plugin_instance fills it: 0
    // audio ports, 1 configurable audio ports, 2 note ports, 3 params, 4 state, 5 GUI, 6 render, 7
    // tail.
    const auto& offered = instance->offered;
    if (is(id, clap_abi::CLAP_EXT_AUDIO_PORTS)) return offered[0] ? &abi::kAudioPortsTable : nullptr;
    // Both the current id and the compat id of configurable audio ports map to the same table.
    if (is(id, clap_abi::CLAP_EXT_CONFIGURABLE_AUDIO_PORTS) ||
        is(id, clap_abi::CLAP_EXT_CONFIGURABLE_AUDIO_PORTS_COMPAT)) {
      return offered[1] ? &abi::kConfigurableAudioPortsTable : nullptr;
    }
    if (is(id, clap_abi::CLAP_EXT_NOTE_PORTS)) return offered[2] ? &abi::kNotePortsTable : nullptr;
    if (is(id, clap_abi::CLAP_EXT_PARAMS)) return offered[3] ? &abi::kParamsTable : nullptr;
    if (is(id, clap_abi::CLAP_EXT_STATE)) return offered[4] ? &abi::kStateTable : nullptr;
    if (is(id, clap_abi::CLAP_EXT_GUI)) return offered[5] ? &abi::kGuiTable : nullptr;
    if (is(id, clap_abi::CLAP_EXT_RENDER)) return offered[6] ? &abi::kRenderTable : nullptr;
    if (is(id, clap_abi::CLAP_EXT_TAIL)) return offered[7] ? &abi::kTailTable : nullptr;
    // Latency is always offered: a host that finds no latency table may
    // assume a latency it never asked for.
    if (is(id, clap_abi::CLAP_EXT_LATENCY)) return &abi::kLatencyTable;
    // The VST3 helper table is returned for every instance, whatever the detected format.
    if (is(id, clap_abi::CLAP_PLUGIN_AS_VST3)) return &abi::kPluginAsVst3Table;
#ifndef _WIN32
    // fd and timer support are offered only when the core supplied gui_loop; in Windows builds
    // these ids fall through to null.
    if (is(id, clap_abi::CLAP_EXT_POSIX_FD_SUPPORT)) return instance->gui_loop ? &abi::kPosixFdSupportTable : nullptr;
    if (is(id, clap_abi::CLAP_EXT_TIMER_SUPPORT)) return instance->gui_loop ? &abi::kTimerSupportTable : nullptr;
#endif
    return nullptr;
  });
}

void plugin_on_main_thread(const clap_abi::clap_plugin*) {}

// Reports one MIDI channel and no note expressions whatever the arguments.
std::uint32_t vst3_midi_channels(const clap_abi::clap_plugin*, std::uint32_t) { return 1; }
std::uint32_t vst3_note_expressions(const clap_abi::clap_plugin*) { return 0; }

}  // namespace

namespace abi {
const clap_abi::clap_plugin_as_vst3 kPluginAsVst3Table{vst3_midi_channels, vst3_note_expressions};
}  // namespace abi

// Yields between attempts and has no timeout; it returns only once this caller holds the flag.
void BusyFlag::set_waiting() noexcept {
  while (!try_set()) std::this_thread::yield();
}

// Succeeds only from the free state 0; a held lock or a pending destroy makes it fail.
bool GuiCallbackLock::try_lock() noexcept {
  std::uint8_t expected = 0;
  return state_.compare_exchange_strong(expected, kHeld, std::memory_order_acquire, std::memory_order_relaxed);
}

// The exchange succeeds only when the state is exactly kHeld; it then returns to 0 and the result
// is false. A true result means a destroy added kDestroyPending while the callback ran, so the
// caller must now finish the destruction, and the lock stays set for it.
bool GuiCallbackLock::unlock() noexcept {
  std::uint8_t expected = kHeld;
  if (state_.compare_exchange_strong(expected, 0, std::memory_order_acq_rel, std::memory_order_acquire)) return false;
  // destroy marked itself pending behind us; the lock passes to the destroy.
  return true;
}

// Loops because compare_exchange_weak may fail spuriously and the state can change between tries.
// From 0 it takes kHeld and returns true. If the pending bit is already set, it returns false.
// From kHeld it adds kDestroyPending and returns false, so the callback's unlock later reports
// that it must finish the destroy.
bool GuiCallbackLock::lock_or_defer_destroy() noexcept {
  std::uint8_t expected = 0;
  for (;;) {
    if (state_.compare_exchange_weak(expected, kHeld, std::memory_order_acquire, std::memory_order_relaxed)) {
      return true;
    }
    if (expected & kDestroyPending) return false;  // a second destroy: already on its way
    if (expected == kHeld &&
        state_.compare_exchange_weak(expected, kHeld | kDestroyPending, std::memory_order_acq_rel,
                                     std::memory_order_relaxed)) {
      return false;
    }
    if (expected != kHeld) expected = 0;
  }
}

void finish_destroy(PluginInstance* instance) noexcept {
  // Both values are copied out first, because the entry hook is detached after the instance is
  // deleted.
  const PluginFormat format = instance->host_context.format;
  EntryProduct* entry = instance->entry;
  // Two separately guarded blocks: a failure while destroying the GUI or deactivating still lets
  // the members be released and the instance deleted.
  run_guarded_void([&] {
    instance->lifecycle_busy.set_waiting();
    FlagRelease lifecycle(instance->lifecycle_busy);
    // The GUI lock is ours: no GUI callback can be running on the editor.
    if (instance->gui != nullptr) instance->gui->destroy();
    std::unique_ptr<Processor> processor = take_processor(*instance);
    // This deactivation happens only when the host destroys an instance that is still active.
    if (processor != nullptr) deactivate_taken(*instance, std::move(processor), "plugin.destroy");
  });
  run_guarded_void([&] {
    // Handles the core kept may outlive the instance: they must not reach a
    // host that has let go of it.
    if (instance->handles.link != nullptr) instance->handles.link->cut();
    instance->core.reset();
    instance->audio_ports.reset();
    instance->configurable_audio_ports.reset();
    instance->note_ports.reset();
    instance->params.reset();
    instance->state.reset();
    instance->gui.reset();
    instance->render.reset();
    instance->tail.reset();
    instance->latency.reset();
    instance->host_context = HostContext{};
    instance->handles = HostHandles{};
    instance->processor.reset();
  });
  delete instance;
  // The main-thread hook was attached only for format Other at creation, so it is detached under
  // the same test.
  if (format == PluginFormat::Other && entry != nullptr) {
    run_guarded_void([&] { entry->detach_main_thread_hook(); });
  }
}

const clap_abi::clap_plugin* create_plugin_instance(EntryProduct& product,
                                                    const clap_abi::clap_plugin_descriptor* descriptor,
                                                    std::string_view plugin_id, const clap_abi::clap_host* host,
                                                    HostContext host_context, std::string_view clap_host_name) {
  // Only format Other attaches the main-thread hook; every failure path below detaches it under
  // the same flag.
  const bool attached = host_context.format == PluginFormat::Other;
  if (attached) product.attach_main_thread_hook();
  auto instance = std::make_unique<PluginInstance>();
  // An exception while building the handles or the core cuts the link and detaches the hook before
  // it propagates to the caller.
  try {
    instance->handles = make_host_handles(host);
    CreationBundle bundle{host_context, instance->handles.parameter_edits, instance->handles.state,
                          instance->handles.gui, instance->handles.loop};
    const PluginList* list = product.plugin_list();
    // With no plugin list, core stays null and is handled like a factory that returned nothing.
    if (list != nullptr) instance->core = list->create(plugin_id, std::move(bundle));
  } catch (...) {
    instance->handles.link->cut();
    instance.reset();
    if (attached) product.detach_main_thread_hook();
    throw;
  }
  if (instance->core == nullptr) {
    instance->handles.link->cut();
    instance.reset();
    if (attached) product.detach_main_thread_hook();
    logf(Level::Warn, kTarget, "factory.create_plugin: product factory returned no plugin core");
    return nullptr;
  }
  logf(Level::Info, kTarget,
       "factory.create_plugin: host_context host=\"{}\" process=\"{}\" format={} clap_host_name=\"{}\"",
       host_context.host.display_name, host_context.host.executable_name, plugin_format_name(host_context.format),
       clap_host_name);

  PluginCore& core = *instance->core;
  instance->audio_ports = core.audio_ports();
  instance->configurable_audio_ports = core.configurable_audio_ports();
  instance->note_ports = core.note_ports();
  instance->params = core.params();
  instance->state = core.state();
  instance->gui = core.gui();
  instance->render = core.render();
  instance->tail = core.tail();
  instance->latency = core.latency();
  instance->gui_loop = core.gui_loop();
  // This order fixes the indices plugin_get_extension reads from offered.
  instance->offered = {instance->audio_ports != nullptr, instance->configurable_audio_ports != nullptr,
                       instance->note_ports != nullptr,  instance->params != nullptr,
                       instance->state != nullptr,       instance->gui != nullptr,
                       instance->render != nullptr,      instance->tail != nullptr};
  // host_context is moved in only now, because the log line above still reads the parameter.
  instance->host_context = std::move(host_context);
  instance->entry = &product;

  clap_abi::clap_plugin& record = instance->plugin;
  record.desc = descriptor;
  // plugin_data holds the instance's address, set before the record is handed to the host.
  record.plugin_data = instance.get();
  record.init = plugin_init;
  record.destroy = plugin_destroy;
  record.activate = plugin_activate;
  record.deactivate = plugin_deactivate;
  record.start_processing = plugin_start_processing;
  record.stop_processing = plugin_stop_processing;
  record.reset = plugin_reset;
  record.process = abi::plugin_process;
  record.get_extension = plugin_get_extension;
  record.on_main_thread = plugin_on_main_thread;
  // release hands ownership to the record returned to the host; finish_destroy deletes the
  // instance later.
  return &instance.release()->plugin;
}

}  // namespace veva_clap_adapter
