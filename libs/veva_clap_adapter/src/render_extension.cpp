// clap_plugin_render: the host's realtime/offline switch.

#include "instance_entry.hpp"
#include "log_format.hpp"
#include "veva_clap_adapter/extension_tables.hpp"
#include "veva_clap_adapter/guard.hpp"
#include "veva_clap_adapter/instance.hpp"

namespace veva_clap_adapter::abi {
namespace {

using clap_abi::clap_plugin;
using detail::Level;
using detail::logf;

constexpr std::string_view kTarget = "veva_clap_adapter::abi::render_extension";

// Used only for the rejection log; any value other than Realtime prints "Offline".
const char* render_mode_debug(RenderMode mode) noexcept {
  return mode == RenderMode::Realtime ? "Realtime" : "Offline";
}

// Returns false both when the instance is missing and when the product has no render object, so
// the host sees no hard real-time requirement in either case.
bool render_has_hard_realtime_requirement(const clap_plugin* plugin) {
  return with_instance(
      plugin, false,
      [&] { logf(Level::Warn, kTarget, "render.has_hard_realtime_requirement: missing plugin instance"); },
      [&](PluginInstance* instance) {
        if (instance->render == nullptr) {
          logf(Level::Warn, kTarget, "render.has_hard_realtime_requirement: plugin has no render support");
          return false;
        }
        return instance->render->has_hard_realtime_requirement();
      });
}

bool render_set(const clap_plugin* plugin, clap_abi::clap_plugin_render_mode mode) {
  return with_instance(
      plugin, false, [&] { logf(Level::Warn, kTarget, "render.set: missing plugin instance mode={}", mode); },
      [&](PluginInstance* instance) {
        if (instance->render == nullptr) {
          logf(Level::Warn, kTarget, "render.set: plugin has no render support mode={}", mode);
          return false;
        }
        // Values other than the two CLAP modes are refused before the product sees them.
        if (mode != clap_abi::CLAP_RENDER_REALTIME && mode != clap_abi::CLAP_RENDER_OFFLINE) {
          logf(Level::Warn, kTarget, "render.set: unsupported render mode={}", mode);
          return false;
        }
        // Maps the CLAP constant to the product's enum; only the two accepted modes reach this
        // line.
        const RenderMode render_mode =
            mode == clap_abi::CLAP_RENDER_REALTIME ? RenderMode::Realtime : RenderMode::Offline;
        // The product may still refuse a valid mode; its error text is logged and false is
        // returned.
        Status status = instance->render->set(render_mode);
        if (!status.ok()) {
          logf(Level::Warn, kTarget, "render.set: plugin rejected render mode {}: {}", render_mode_debug(render_mode),
               status.error().text());
          return false;
        }
        return true;
      });
}

}  // namespace

// Positional initialiser: has_hard_realtime_requirement, then set, in the field order of
// clap_plugin_render.
const clap_abi::clap_plugin_render kRenderTable{render_has_hard_realtime_requirement, render_set};

}  // namespace veva_clap_adapter::abi
