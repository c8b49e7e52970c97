#pragma once

// One loaded plug-in with its editor's host side, for the GUI tests of the
// test host: the module, an instance, the host's GUI extension with
// descriptor (or timer) support, and the plug-in's GUI table.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "clap_abi/ext/gui.hpp"
#include "clap_test_host/gui_host.hpp"
#include "clap_test_host/host.hpp"
#include "clap_test_host/module.hpp"

namespace clap_test_host {

class EditorRig {
 public:
  EditorRig(const std::filesystem::path& clap, GuiHostOptions options = {}) : gui_host(host, options) {
    std::string error;
    module = Module::load(clap, error);
    if (!module) {
      ADD_FAILURE() << error;
      return;
    }
    if (!module->init()) {
      ADD_FAILURE() << "init failed";
      return;
    }
    const auto* factory = module->plugin_factory();
    plugin = factory->create_plugin(factory, host.clap_host(), "com.quillon.tarrow");
    if (plugin == nullptr || !plugin->init(plugin)) {
      ADD_FAILURE() << "no plug-in";
      return;
    }
    gui_host.attach(plugin);
    gui = static_cast<const clap_abi::clap_plugin_gui*>(plugin->get_extension(plugin, clap_abi::CLAP_EXT_GUI));
  }
  ~EditorRig() { close(); }

  // Destroys the plug-in and unloads the library.
  void close() {
    if (plugin != nullptr) plugin->destroy(plugin);
    plugin = nullptr;
    gui_host.attach(nullptr);
    if (module) module->unload();
    module.reset();
  }

  bool open(double scale, std::uintptr_t window = 0x1234) {
    clap_abi::clap_window parent{};
    parent.api = clap_abi::CLAP_WINDOW_API_WIN32;
    parent.win32 = reinterpret_cast<void*>(window);
    return gui->create(plugin, clap_abi::CLAP_WINDOW_API_WIN32, false) && gui->set_scale(plugin, scale) &&
           gui->set_parent(plugin, &parent) && gui->show(plugin);
  }

  TestHost host;
  GuiHost gui_host;
  std::unique_ptr<Module> module;
  const clap_abi::clap_plugin* plugin = nullptr;
  const clap_abi::clap_plugin_gui* gui = nullptr;
};

}  // namespace clap_test_host
