// Opens the editor of the built .clap in the test host, as a Linux DAW would,
// and has page_screenshot.mjs write the page to a PNG file through the
// browser's DevTools port. Used by scripts/screenshot.
//
//   clap_host_editor_screenshot <plug-in .clap> <out.png> <scale> [<width> <height>]
//
// width and height are the editor's size in host pixels (set before show).

#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "clap_abi/ext/gui.hpp"
#include "clap_test_host/gui_host.hpp"
#include "clap_test_host/host.hpp"
#include "clap_test_host/module.hpp"
#include "clap_test_host/pumped_command.hpp"

namespace {

namespace fs = std::filesystem;

template <typename T>
bool parse(std::string_view text, T& out) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size();
}

int fail(const char* what) {
  std::fprintf(stderr, "clap_host_editor_screenshot: %s\n", what);
  return 1;
}

int run(const fs::path& clap, const std::string& out, double scale, std::uint32_t width, std::uint32_t height,
        const fs::path& root) {
  // The per-user folders, and so the browser profile, come from these.
  ::setenv("APPDATA", (root / "roaming").c_str(), 1);
  ::setenv("LOCALAPPDATA", (root / "local").c_str(), 1);
  const char* configured = std::getenv("RIR_CHROMIUM");
  ::setenv("CLAP_HOST_REAL_CHROMIUM", configured && *configured ? configured : "chromium", 1);
  ::setenv("RIR_CHROMIUM", CLAP_HOST_CHROMIUM_WRAPPER, 1);
  const fs::path profile = root / "roaming" / "quillon" / "tarrow" / "data" / "webview" / "com.quillon.tarrow" /
                           ("process-" + std::to_string(::getpid()));

  clap_test_host::TestHost host;
  clap_test_host::GuiHost gui_host(host);
  std::string error;
  auto module = clap_test_host::Module::load(clap, error);
  if (!module) return fail(error.c_str());
  if (!module->init()) return fail("the plug-in's entry did not initialise");
  const auto* factory = module->plugin_factory();
  const auto* plugin = factory ? factory->create_plugin(factory, host.clap_host(), "com.quillon.tarrow") : nullptr;
  if (plugin == nullptr || !plugin->init(plugin)) return fail("no plug-in instance");
  gui_host.attach(plugin);
  const auto* gui = static_cast<const clap_abi::clap_plugin_gui*>(plugin->get_extension(plugin, clap_abi::CLAP_EXT_GUI));

  int status = 1;
  clap_abi::clap_window parent{};
  parent.api = clap_abi::CLAP_WINDOW_API_WIN32;
  parent.win32 = reinterpret_cast<void*>(std::uintptr_t{0x1234});
  bool opened = gui != nullptr && gui->create(plugin, clap_abi::CLAP_WINDOW_API_WIN32, false) &&
                gui->set_scale(plugin, scale);
  if (opened && width > 0 && height > 0) opened = gui->set_size(plugin, width, height);
  opened = opened && gui->set_parent(plugin, &parent) && gui->show(plugin);
  if (!opened) {
    fail("the editor did not open");
  } else {
    // The page is answered on this thread, so it keeps pumping while the
    // script waits for the page and captures it.
    const clap_test_host::CommandOutput output = clap_test_host::run_while_pumping(
        gui_host,
        std::string(CLAP_HOST_NODE) + " --experimental-websocket --no-warnings " +
            clap_test_host::shell_quote(CLAP_HOST_PAGE_SCREENSHOT) + " " +
            clap_test_host::shell_quote(profile.string()) + " " + clap_test_host::shell_quote(out) + " " +
            std::to_string(scale),
        std::chrono::seconds(120));
    status = output.exited_zero ? 0 : 1;
    if (!output.text.empty()) std::fprintf(status == 0 ? stdout : stderr, "%s\n", output.text.c_str());
    gui->hide(plugin);
    gui->destroy(plugin);
  }
  plugin->destroy(plugin);
  gui_host.attach(nullptr);
  module->unload();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  double scale = 1.0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  if (!(argc == 4 || argc == 6) || !parse(argv[3], scale) ||
      (argc == 6 && (!parse(argv[4], width) || !parse(argv[5], height)))) {
    std::fprintf(stderr, "usage: clap_host_editor_screenshot <clap> <out.png> <scale> [<width> <height>]\n");
    return 2;
  }
  const fs::path root = fs::temp_directory_path() / ("clap_host_screenshot_" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root);
  const int status = run(argv[1], argv[2], scale, width, height, root);
  std::error_code ignored;
  fs::remove_all(root, ignored);
  return status;
}
