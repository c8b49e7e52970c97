// The editor's host side without a browser: which APIs the plug-in offers,
// and how it hands its GUI thread's events to the host.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/env.hpp"
#include "platform/utf16.hpp"
#endif

#include "clap_abi/ext/posix_fd_support.hpp"
#include "clap_abi/ext/timer_support.hpp"
#include "clap_test_host/editor_rig.hpp"

namespace {

using clap_test_host::EditorRig;
using clap_test_host::GuiHostOptions;

TEST(EditorHost, OffersOnlyAnEmbeddedWin32Editor) {
  EditorRig rig(QUILLON_TARROW_CLAP_PATH);
  ASSERT_NE(rig.gui, nullptr);
  struct Case {
    const char* api;
    bool floating;
    bool supported;
  };
  const Case cases[] = {{"win32", false, true},  {"win32", true, false}, {"x11", false, false},
                        {"cocoa", false, false}, {"wayland", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.api);
    EXPECT_EQ(rig.gui->is_api_supported(rig.plugin, c.api, c.floating), c.supported);
    EXPECT_EQ(rig.gui->create(rig.plugin, c.api, c.floating), c.supported);
    rig.gui->destroy(rig.plugin);
  }
  const char* api = nullptr;
  bool floating = true;
  ASSERT_TRUE(rig.gui->get_preferred_api(rig.plugin, &api, &floating));
  EXPECT_STREQ(api, "win32");
  EXPECT_FALSE(floating);
  std::uint32_t w = 0, h = 0;
  ASSERT_TRUE(rig.gui->get_size(rig.plugin, &w, &h));
  EXPECT_EQ(w, 1320u);
  EXPECT_EQ(h, 860u);
}

#ifndef _WIN32
TEST(EditorHost, GuiThreadEventsGoThroughTheHost) {
  struct Case {
    const char* name;
    GuiHostOptions options;
    bool parent_accepted;
    std::size_t fds, timers;
  };
  const Case cases[] = {
      {"descriptors", {true, true}, true, 2, 0},
      {"timer only", {false, true}, true, 0, 1},
      {"neither", {false, false}, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EditorRig rig(QUILLON_TARROW_CLAP_PATH, c.options);
    EXPECT_NE(rig.plugin->get_extension(rig.plugin, clap_abi::CLAP_EXT_POSIX_FD_SUPPORT), nullptr);
    EXPECT_NE(rig.plugin->get_extension(rig.plugin, clap_abi::CLAP_EXT_TIMER_SUPPORT), nullptr);
    ASSERT_TRUE(rig.gui->create(rig.plugin, "win32", false));
    clap_abi::clap_window parent{};
    parent.api = "win32";
    parent.win32 = reinterpret_cast<void*>(0x1234);
    EXPECT_EQ(rig.gui->set_parent(rig.plugin, &parent), c.parent_accepted);
    EXPECT_EQ(rig.gui_host.registered_fds().size(), c.fds);
    EXPECT_EQ(rig.gui_host.timer_count(), c.timers);
    // The editor goes before its creation ran: everything is taken back.
    rig.gui->destroy(rig.plugin);
    EXPECT_TRUE(rig.gui_host.registered_fds().empty());
    EXPECT_EQ(rig.gui_host.timer_count(), 0u);
    // And the next editor is offered the same way.
    ASSERT_TRUE(rig.gui->create(rig.plugin, "win32", false));
    EXPECT_EQ(rig.gui->set_parent(rig.plugin, &parent), c.parent_accepted);
    rig.gui->destroy(rig.plugin);
  }
}

#else
// The message-only window through which the run loop gets its GUI-thread
// events; present exactly while an editor holds the GUI thread.
bool run_loop_window_exists() {
  return FindWindowExW(HWND_MESSAGE, nullptr, nullptr, L"Irondash RunLoop Window") != nullptr;
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The Windows build has no webview back end: a host that opens the editor is
// answered as usual, the creation then fails through the controller's
// failure path with the reason in the log, and nothing of the editor stays
// once the host destroys it (no window, no GUI thread, the library unloads).
TEST(EditorHost, TheWindowsBuildReportsTheEditorUnavailable) {
  const auto log_dir =
      std::filesystem::temp_directory_path() / ("clap_host_editor_" + std::to_string(std::random_device()()));
  std::filesystem::remove_all(log_dir);
  platform::set_env_var("VEVA_LOG_DIR", platform::path_to_utf8(log_dir));
  const auto log_file = log_dir / "Quillon Tarrow Latest.log";
  const std::string failure =
      "rir controller: posted runtime creation failed: generation=1, "
      "error=Message(\"the editor is not available in this build\")";
  {
    EditorRig rig(QUILLON_TARROW_CLAP_PATH);
    ASSERT_NE(rig.gui, nullptr);
    HWND parent = CreateWindowExW(0, L"STATIC", L"host window", 0, 0, 0, 400, 300, HWND_MESSAGE, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(parent, nullptr);
    ASSERT_TRUE(rig.open(1.0, reinterpret_cast<std::uintptr_t>(parent)));
    EXPECT_TRUE(run_loop_window_exists());
    EXPECT_TRUE(rig.gui_host.pump_until([&] { return read_text(log_file).find(failure) != std::string::npos; },
                                        std::chrono::seconds(5)))
        << read_text(log_file);
    // No editor child was made in the host's window.
    EXPECT_EQ(FindWindowExW(parent, nullptr, nullptr, nullptr), nullptr);
    rig.gui->destroy(rig.plugin);
    EXPECT_FALSE(run_loop_window_exists());
    rig.close();
    DestroyWindow(parent);
  }
  EXPECT_FALSE(run_loop_window_exists());
  platform::unset_env_var("VEVA_LOG_DIR");
  std::filesystem::remove_all(log_dir);
}
#endif

}  // namespace
