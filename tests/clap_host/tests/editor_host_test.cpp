// The editor's host side without a browser: which APIs the plug-in offers,
// how it hands its GUI thread's events to the host, and that the Windows
// build, which has no webview back end, offers no editor at all.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "clap_abi/ext/params.hpp"
#include "clap_test_host/driver.hpp"
#endif

#include "clap_abi/ext/posix_fd_support.hpp"
#include "clap_abi/ext/timer_support.hpp"
#include "clap_test_host/editor_rig.hpp"

namespace {

using clap_test_host::EditorRig;
using clap_test_host::GuiHostOptions;

#ifndef _WIN32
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
// Message-only windows of our run loop in this process (Wine lists those of
// every process on the desktop, and other test programs run beside this one).
bool own_run_loop_window_exists() {
  HWND window = nullptr;
  while ((window = FindWindowExW(HWND_MESSAGE, window, L"Irondash RunLoop Window", nullptr)) != nullptr) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process == GetCurrentProcessId()) return true;
  }
  return false;
}

// The Windows build has no webview back end (WebView2 cannot be built here):
// it offers the host no editor, so that the host shows its own controls for
// the 85 parameters instead of an editor window that would stay empty.
// Everything else is as in every build: the plug-in loads, exposes its
// parameters, activates and processes, and with no editor nothing of a GUI
// thread (no message window) is ever made.
TEST(EditorHost, TheWindowsBuildOffersNoEditor) {
  clap_test_host::TestHost host;
  std::string error;
  auto instance =
      clap_test_host::PluginInstance::create(QUILLON_TARROW_CLAP_PATH, "com.quillon.tarrow", host, error);
  ASSERT_NE(instance, nullptr) << error;
  const auto* plugin = instance->plugin();
  for (const char* id : {clap_abi::CLAP_EXT_GUI, clap_abi::CLAP_EXT_POSIX_FD_SUPPORT, clap_abi::CLAP_EXT_TIMER_SUPPORT}) {
    EXPECT_EQ(plugin->get_extension(plugin, id), nullptr) << id;
  }

  const auto* params = instance->extension<clap_abi::clap_plugin_params>(clap_abi::CLAP_EXT_PARAMS);
  ASSERT_NE(params, nullptr);
  ASSERT_EQ(params->count(plugin), 85u);
  std::set<clap_abi::clap_id> ids;
  for (std::uint32_t i = 0; i < 85; ++i) {
    clap_abi::clap_param_info info{};
    ASSERT_TRUE(params->get_info(plugin, i, &info)) << i;
    EXPECT_NE(info.name[0], '\0') << i;
    double value = -1.0;
    EXPECT_TRUE(params->get_value(plugin, info.id, &value)) << i;
    ids.insert(info.id);
  }
  EXPECT_EQ(ids.size(), 85u);

  constexpr std::uint32_t kFrames = 256;
  ASSERT_TRUE(plugin->activate(plugin, 48000.0, 1, kFrames));
  ASSERT_TRUE(plugin->start_processing(plugin));
  clap_test_host::AudioPortBuffers<float> in(2, kFrames);
  clap_test_host::AudioPortBuffers<float> out(2, kFrames);
  clap_test_host::InputEventList events;
  clap_test_host::OutputEventList out_events;
  float peak = 0.0f;
  bool finite = true;
  for (std::uint32_t block = 0; block < 20; ++block) {
    for (auto& channel : in.channels) {
      for (std::uint32_t i = 0; i < kFrames; ++i) {
        channel[i] = 0.4f * static_cast<float>(std::sin(2.0 * 3.141592653589793 * 110.0 * (block * kFrames + i) / 48000.0));
      }
    }
    auto in_buffer = in.buffer();
    auto out_buffer = out.buffer();
    EXPECT_EQ(clap_test_host::process_block(plugin, kFrames, &in_buffer, &out_buffer, events, out_events),
              clap_abi::CLAP_PROCESS_CONTINUE);
    for (const auto& channel : out.channels) {
      for (float x : channel) {
        finite = finite && std::isfinite(x);
        peak = std::max(peak, std::fabs(x));
      }
    }
  }
  EXPECT_TRUE(finite);
  EXPECT_GT(peak, 0.01f);
  EXPECT_FALSE(own_run_loop_window_exists());
  plugin->stop_processing(plugin);
  plugin->deactivate(plugin);
  instance.reset();
  EXPECT_FALSE(own_run_loop_window_exists());
}
#endif

}  // namespace
