// clap_plugin_gui: the host's editor calls on the product's PluginGui object.
// The entries that change the editor run under the instance's GUI callback
// lock, which is only ever tried: a re-entrant or concurrent call is refused,
// never waited for (waiting on our own thread would hang the host).

#include <memory>

#include "veva_clap_adapter/extension_tables.hpp"
#include "log_format.hpp"
#include "veva_clap_adapter/guard.hpp"
#include "veva_clap_adapter/instance.hpp"

namespace veva_clap_adapter::abi {
namespace {

using clap_abi::clap_plugin;
using detail::bool_text;
using detail::Level;
using detail::logf;

constexpr std::string_view kTarget = "veva_clap_adapter::abi::gui_extension";

// For the entries that only ask: a reference to the GUI object for the call.
std::shared_ptr<PluginGui> query_gui(const clap_plugin* plugin) {
  // The read-only entries skip the GUI callback lock. The returned shared_ptr keeps the GUI object
  // alive for the whole call even if instance->gui is replaced in the meantime.
  PluginInstance* instance = instance_of(plugin);
  if (instance == nullptr) {
    logf(Level::Warn, kTarget, "gui.query: missing plugin instance");
    return nullptr;
  }
  if (instance->gui == nullptr) {
    logf(Level::Debug, kTarget, "gui.query: plugin has no GUI");
    return nullptr;
  }
  return instance->gui;
}

// For the entries that change the editor: runs `body` with the GUI object
// while holding the GUI callback lock. The reference is dropped before the
// lock; a destroy that arrived meanwhile is carried out as the lock goes.
template <typename R, typename Body>
R with_gui_guarded(const clap_plugin* plugin, std::string_view name, R failure, Body&& body) {
  PluginInstance* instance = instance_of(plugin);
  if (instance == nullptr) {
    logf(Level::Warn, kTarget, "gui.{}: missing plugin instance", name);
    return failure;
  }
  // A lock held by this thread or another makes the call fail at once, returning the caller's
  // failure value.
  if (!instance->gui_callback_lock.try_lock()) {
    logf(Level::Error, kTarget, "rejecting reentrant or concurrent CLAP GUI callback: {}", name);
    return failure;
  }
  // Declared before gui so that, in reverse destruction order, the GUI reference is released
  // first. It runs on every return path, including the early return when there is no GUI.
  struct Unlock {
    PluginInstance* instance;
    ~Unlock() {
      if (instance->gui_callback_lock.unlock()) finish_destroy(instance);
    }
  } unlock{instance};
  std::shared_ptr<PluginGui> gui = instance->gui;
  // With no GUI the body is skipped and failure is returned, but the lock has still been taken and
  // is released normally.
  if (gui == nullptr) return failure;
  return body(*gui);
}

// A read-only query, so it runs without the GUI callback lock. Both a null pointer and an
// unrecognised API string are logged as an invalid API pointer.
bool gui_is_api_supported(const clap_plugin* plugin, const char* api, bool is_floating) {
  return run_guarded(false, [&] {
    auto gui = query_gui(plugin);
    if (gui == nullptr) return false;
    std::optional<GuiApi> parsed = gui_api_from_text(api);
    if (!parsed) {
      logf(Level::Warn, kTarget, "gui.is_api_supported: invalid API pointer");
      return false;
    }
    return gui->is_api_supported(GuiConfig{*parsed, is_floating});
  });
}

// The output pointers are checked before anything is asked, so nothing is written on failure. The
// API string returned is a literal from gui_api_text, so the host may keep the pointer.
bool gui_get_preferred_api(const clap_plugin* plugin, const char** api, bool* is_floating) {
  return run_guarded(false, [&] {
    if (api == nullptr || is_floating == nullptr) {
      logf(Level::Warn, kTarget, "gui.get_preferred_api: invalid output pointers api_is_null={} floating_is_null={}",
           bool_text(api == nullptr), bool_text(is_floating == nullptr));
      return false;
    }
    auto gui = query_gui(plugin);
    if (gui == nullptr) return false;
    std::optional<GuiConfig> preferred = gui->get_preferred_api();
    if (!preferred) {
      logf(Level::Debug, kTarget, "gui.get_preferred_api: plugin has no preferred API");
      return false;
    }
    *api = gui_api_text(preferred->api);
    *is_floating = preferred->is_floating;
    return true;
  });
}

// The API string is parsed inside the lock; the plugin's Status is turned into the host's bool,
// and the error text is logged on failure.
bool gui_create(const clap_plugin* plugin, const char* api, bool is_floating) {
  return run_guarded(false, [&] {
    return with_gui_guarded(plugin, "create", false, [&](PluginGui& gui) {
      std::optional<GuiApi> parsed = gui_api_from_text(api);
      if (!parsed) {
        logf(Level::Warn, kTarget, "gui.create: invalid API pointer");
        return false;
      }
      Status status = gui.create(GuiConfig{*parsed, is_floating});
      if (!status.ok()) {
        logf(Level::Warn, kTarget, "gui.create: plugin create failed: {}", status.error().text());
        return false;
      }
      return true;
    });
  });
}

// The result is discarded because the CLAP entry returns nothing; if the lock is busy the destroy
// is refused and only logged.
void gui_destroy(const clap_plugin* plugin) {
  run_guarded_void([&] {
    with_gui_guarded(plugin, "destroy", false, [&](PluginGui& gui) {
      gui.destroy();
      return true;
    });
  });
}

bool gui_set_scale(const clap_plugin* plugin, double scale) {
  return run_guarded(false, [&] {
    return with_gui_guarded(plugin, "set_scale", false, [&](PluginGui& gui) {
      Status status = gui.set_scale(scale);
      if (!status.ok()) {
        logf(Level::Warn, kTarget, "gui.set_scale: plugin set_scale failed: {}", status.error().text());
        return false;
      }
      return true;
    });
  });
}

// A query path without the lock; width and height are written only when get_size succeeds.
bool gui_get_size(const clap_plugin* plugin, std::uint32_t* width, std::uint32_t* height) {
  return run_guarded(false, [&] {
    if (width == nullptr || height == nullptr) {
      logf(Level::Warn, kTarget, "gui.get_size: invalid output pointers width_is_null={} height_is_null={}",
           bool_text(width == nullptr), bool_text(height == nullptr));
      return false;
    }
    auto gui = query_gui(plugin);
    if (gui == nullptr) return false;
    Result<GuiSize> size = gui->get_size();
    if (!size.ok()) {
      logf(Level::Warn, kTarget, "gui.get_size: plugin get_size failed: {}", size.error().text());
      return false;
    }
    *width = size.value().width;
    *height = size.value().height;
    return true;
  });
}

bool gui_can_resize(const clap_plugin* plugin) {
  return run_guarded(false, [&] {
    auto gui = query_gui(plugin);
    return gui != nullptr && gui->can_resize();
  });
}

bool gui_get_resize_hints(const clap_plugin* plugin, clap_abi::clap_gui_resize_hints* hints) {
  return run_guarded(false, [&] {
    if (hints == nullptr) {
      logf(Level::Warn, kTarget, "gui.get_resize_hints: null output pointer");
      return false;
    }
    auto gui = query_gui(plugin);
    if (gui == nullptr) return false;
    std::optional<ResizeHints> got = gui->get_resize_hints();
    if (!got) {
      logf(Level::Debug, kTarget, "gui.get_resize_hints: plugin has no resize hints");
      return false;
    }
    hints->can_resize_horizontally = got->can_resize_horizontally;
    hints->can_resize_vertically = got->can_resize_vertically;
    hints->preserve_aspect_ratio = got->preserve_aspect_ratio;
    hints->aspect_ratio_width = got->aspect_ratio_width;
    hints->aspect_ratio_height = got->aspect_ratio_height;
    return true;
  });
}

// The sizes are in-out values: the host's proposal is passed to the plugin and replaced only if
// adjust_size succeeds, otherwise it is left as given.
bool gui_adjust_size(const clap_plugin* plugin, std::uint32_t* width, std::uint32_t* height) {
  return run_guarded(false, [&] {
    if (width == nullptr || height == nullptr) {
      logf(Level::Warn, kTarget, "gui.adjust_size: invalid size pointers width_is_null={} height_is_null={}",
           bool_text(width == nullptr), bool_text(height == nullptr));
      return false;
    }
    auto gui = query_gui(plugin);
    if (gui == nullptr) return false;
    Result<GuiSize> adjusted = gui->adjust_size(GuiSize{*width, *height});
    if (!adjusted.ok()) {
      logf(Level::Warn, kTarget, "gui.adjust_size: plugin adjust_size failed: {}", adjusted.error().text());
      return false;
    }
    *width = adjusted.value().width;
    *height = adjusted.value().height;
    return true;
  });
}

bool gui_set_size(const clap_plugin* plugin, std::uint32_t width, std::uint32_t height) {
  return run_guarded(false, [&] {
    return with_gui_guarded(plugin, "set_size", false, [&](PluginGui& gui) {
      Status status = gui.set_size(GuiSize{width, height});
      if (!status.ok()) {
        logf(Level::Warn, kTarget, "gui.set_size: plugin set_size failed: {}", status.error().text());
        return false;
      }
      return true;
    });
  });
}

// Picks the member of the window union that matches the named API. An unknown API or a zero handle
// gives nullopt. Example: an "x11" window with id 0x1234 yields handle 0x1234.
std::optional<ParentWindow> parent_window_from(const clap_abi::clap_window& window) noexcept {
  std::optional<GuiApi> api = gui_api_from_text(window.api);
  if (!api) return std::nullopt;
  std::uintptr_t handle = 0;
  switch (*api) {
    case GuiApi::Cocoa: handle = reinterpret_cast<std::uintptr_t>(window.cocoa); break;
    case GuiApi::Win32: handle = reinterpret_cast<std::uintptr_t>(window.win32); break;
    // An X11 window id is 32 bits wide.
    case GuiApi::X11: handle = static_cast<std::uint32_t>(window.x11); break;
  }
  if (handle == 0) return std::nullopt;
  return ParentWindow{*api, handle};
}

// A null window is rejected before the lock is tried; parsing the window happens under the lock
// together with the plugin call.
bool gui_set_parent(const clap_plugin* plugin, const clap_abi::clap_window* window) {
  return run_guarded(false, [&] {
    if (window == nullptr) {
      logf(Level::Warn, kTarget, "gui.set_parent: null window pointer");
      return false;
    }
    return with_gui_guarded(plugin, "set_parent", false, [&](PluginGui& gui) {
      std::optional<ParentWindow> parent = parent_window_from(*window);
      if (!parent) {
        logf(Level::Warn, kTarget, "gui.set_parent: unsupported or invalid window API");
        return false;
      }
      Status status = gui.set_parent(*parent);
      if (!status.ok()) {
        logf(Level::Warn, kTarget, "gui.set_parent: plugin set_parent failed: {}", status.error().text());
        return false;
      }
      return true;
    });
  });
}

// Always reports false. query_gui runs only so that a missing instance or GUI is logged.
bool gui_set_transient(const clap_plugin* plugin, const clap_abi::clap_window*) {
  return run_guarded(false, [&] {
    (void)query_gui(plugin);
    return false;
  });
}

// The suggested title is ignored; query_gui runs only for its logging.
void gui_suggest_title(const clap_plugin* plugin, const char*) {
  run_guarded_void([&] { (void)query_gui(plugin); });
}

// Showing the editor changes its state, so it goes through the lock.
bool gui_show(const clap_plugin* plugin) {
  return run_guarded(false, [&] {
    return with_gui_guarded(plugin, "show", false, [&](PluginGui& gui) {
      Status status = gui.show();
      if (!status.ok()) {
        logf(Level::Warn, kTarget, "gui.show: plugin show failed: {}", status.error().text());
        return false;
      }
      return true;
    });
  });
}

bool gui_hide(const clap_plugin* plugin) {
  return run_guarded(false, [&] {
    return with_gui_guarded(plugin, "hide", false, [&](PluginGui& gui) {
      Status status = gui.hide();
      if (!status.ok()) {
        logf(Level::Warn, kTarget, "gui.hide: plugin hide failed: {}", status.error().text());
        return false;
      }
      return true;
    });
  });
}

}  // namespace

// Aggregate initialisation is positional, so the order here must follow the field order of
// clap_plugin_gui.
const clap_abi::clap_plugin_gui kGuiTable{
    gui_is_api_supported, gui_get_preferred_api, gui_create,      gui_destroy,       gui_set_scale,
    gui_get_size,         gui_can_resize,        gui_get_resize_hints, gui_adjust_size, gui_set_size,
    gui_set_parent,       gui_set_transient,     gui_suggest_title, gui_show,         gui_hide,
};

}  // namespace veva_clap_adapter::abi
