// The editor end to end: the real .clap in the test host, whose GUI side
// polls the plug-in's descriptors, with the page in a real headless browser.
// The test reads the page through a DevTools port of its own (see
// tools/chromium_with_devtools_port and tools/page_input.mjs).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "clap_abi/events.hpp"
#include "clap_abi/ext/params.hpp"
#include "clap_abi/ext/state.hpp"
#include "clap_test_host/driver.hpp"
#include "clap_test_host/editor_rig.hpp"
#include "clap_test_host/proc.hpp"
#include "editor_in_browser.hpp"
#include "platform/testing/eventually.hpp"

namespace {

namespace fs = std::filesystem;
using clap_test_host::EditorRig;
using clap_test_host::GuiHost;
using editor_browser::EditorInBrowser;
using editor_browser::HostParams;

using clap_test_host::threads_named;
using platform::testing::eventually;

// Processes whose command line mentions `text`.
int processes_mentioning(const std::string& text) {
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream cmdline(entry.path() / "cmdline");
    std::string all((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    if (all.find(text) != std::string::npos) ++count;
  }
  return count;
}

TEST_F(EditorInBrowser, OpensResizesReopensAndLeavesNothingBehind) {
  const int devtools_threads_before = threads_named("rir-devtools");
  {
    EditorRig rig(QUILLON_TARROW_CLAP_PATH);
    ASSERT_NE(rig.gui, nullptr);
    ASSERT_TRUE(rig.open(1.5));
    ASSERT_TRUE(page_loaded(rig.gui_host));

    // The page asks for 1000 x 600 logical: the host is asked for 1500 x 900.
    rig.gui_host.resize_requests.clear();
    EXPECT_EQ(eval(rig.gui_host,
                   "window.invoke('request_gui_resize', {request: {width: 1000, height: 600}})"
                   ".then((r) => JSON.stringify(r))"),
              R"("{\"height\":600,\"ok\":true,\"width\":1000}")");
    EXPECT_EQ(rig.gui_host.resize_requests, (std::vector<GuiHost::Resize>{{1500, 900}}));
    EXPECT_EQ(eval(rig.gui_host, "innerWidth + 'x' + innerHeight"), "\"1000x600\"");
    std::uint32_t w = 0, h = 0;
    ASSERT_TRUE(rig.gui->get_size(rig.plugin, &w, &h));
    EXPECT_EQ(w, 1500u);
    EXPECT_EQ(h, 900u);

    // The same scale again, and the host confirming the size, keep it.
    ASSERT_TRUE(rig.gui->set_scale(rig.plugin, 1.5));
    ASSERT_TRUE(rig.gui->set_size(rig.plugin, 1500, 900));
    EXPECT_EQ(eval(rig.gui_host, "innerWidth + 'x' + innerHeight"), "\"1000x600\"");

    // A host that refuses: the page gets its error.
    rig.gui_host.refuse_resize = true;
    EXPECT_EQ(eval(rig.gui_host,
                   "window.invoke('request_gui_resize', {request: {width: 1200, height: 700}})"
                   ".then(() => 'resized', (e) => 'failed: ' + e.message)"),
              "\"failed: host rejected GUI resize request\"");
    rig.gui_host.refuse_resize = false;

    // Closed and opened again at once: the new page waits out the gap.
    ASSERT_TRUE(eval(rig.gui_host, "window.__marker = 1") == "1");
    rig.gui->destroy(rig.plugin);
    const auto reopened = std::chrono::steady_clock::now();
    ASSERT_TRUE(rig.open(1.0));
    ASSERT_TRUE(page_loaded(rig.gui_host));
    EXPECT_GE(std::chrono::steady_clock::now() - reopened, std::chrono::milliseconds(400));
    EXPECT_EQ(eval(rig.gui_host, "String(window.__marker)"), "\"undefined\"");

    rig.gui->destroy(rig.plugin);
    EXPECT_TRUE(rig.gui_host.registered_fds().empty());
    rig.close();
  }
  stop_driving();
  // The browser's helpers were killed with it and the host's threads joined;
  // the system still lists a killed process or a joined thread for a moment.
  EXPECT_TRUE(eventually([&] { return processes_mentioning(profile_.string()) == 0; }))
      << processes_mentioning(profile_.string());
  EXPECT_TRUE(eventually([&] { return threads_named("rir-devtools") == devtools_threads_before; }))
      << threads_named("rir-devtools");
  EXPECT_FALSE(fs::exists(profile_));
}

// The page's commands through the real library: host automation reaches the
// page's value text, an editor closed in the middle of a drag still ends the
// drag's gesture, and a 20 KB UI state with quotes, "</script>" and U+2028
// survives a save and a load into a second instance.
TEST_F(EditorInBrowser, PageCommandsReachTheHostAndTheSavedState) {
  EditorRig rig(QUILLON_TARROW_CLAP_PATH);
  ASSERT_NE(rig.gui, nullptr);
  const auto* params =
      static_cast<const clap_abi::clap_plugin_params*>(rig.plugin->get_extension(rig.plugin, clap_abi::CLAP_EXT_PARAMS));
  const auto* state =
      static_cast<const clap_abi::clap_plugin_state*>(rig.plugin->get_extension(rig.plugin, clap_abi::CLAP_EXT_STATE));
  ASSERT_TRUE(params != nullptr && state != nullptr);
  ASSERT_TRUE(rig.open(1.0));
  ASSERT_TRUE(page_loaded(rig.gui_host));
  ASSERT_EQ(eval(rig.gui_host,
                 "new Promise((ok) => { const t = setInterval(() => { if (document.documentElement.dataset.values) "
                 "{ clearInterval(t); ok('values'); } }, 20); })"),
            "\"values\"");

  // Host automation of amp.gain (id 22, 0..10) to 7.5.
  {
    clap_test_host::InputEventList in;
    in.param_value(0, 22, 0.75);
    clap_test_host::OutputEventList out;
    params->flush(rig.plugin, in.list(), out.list());
  }
  // (How soon, measured, is in editor_input_test.cpp.)
  EXPECT_EQ(drive(rig.gui_host, nlohmann::json::array({{{"wait",
                                                          "document.querySelector('[data-value-for=\"22\"]')"
                                                          ".textContent === '7.5'"}}})),
            nlohmann::json::array({true}));

  // The page stores its UI state.
  EXPECT_EQ(eval(rig.gui_host,
                 "(() => { let t = ''; while (t.length < 20480) t += 'q\"</script>\\u2028\\\\'; "
                 "return window.invoke('set_ui_state', {uiState: t}).then((r) => r.uiState === t ? t.length : -1); })()"),
            "20488");

  // A drag in progress when the editor closes.
  EXPECT_EQ(eval(rig.gui_host,
                 "window.invoke('begin_parameter_gesture', {parameterId: 22})"
                 ".then(() => window.invoke('set_parameter_value', {parameterId: 22, value: 4}))"
                 ".then((m) => m.text)"),
            "\"4.0\"");
  rig.gui->destroy(rig.plugin);
  const std::vector<std::string> events = HostParams(rig.plugin).flush_events();
  EXPECT_EQ(events, (std::vector<std::string>{"begin 22", "value 22 0.400000", "end 22"}));
  double gain = 0;  // the host's normalised value: 4 of 0..10
  ASSERT_TRUE(params->get_value(rig.plugin, 22, &gain));
  EXPECT_NEAR(gain, 0.4, 1e-6);

  // Saved, and loaded into a second instance, which saves the same document.
  clap_test_host::MemoryOStream saved;
  ASSERT_TRUE(state->save(rig.plugin, saved.stream()));
  const auto* factory = rig.module->plugin_factory();
  const clap_abi::clap_plugin* second = factory->create_plugin(factory, rig.host.clap_host(), "com.quillon.tarrow");
  ASSERT_TRUE(second != nullptr && second->init(second));
  const auto* second_state =
      static_cast<const clap_abi::clap_plugin_state*>(second->get_extension(second, clap_abi::CLAP_EXT_STATE));
  clap_test_host::MemoryIStream in(saved.bytes);
  EXPECT_TRUE(second_state->load(second, in.stream()));
  clap_test_host::MemoryOStream again;
  ASSERT_TRUE(second_state->save(second, again.stream()));
  EXPECT_EQ(again.bytes, saved.bytes);
  const std::string document(saved.bytes.begin(), saved.bytes.end());
  EXPECT_NE(document.find("q\\\"</script>\u2028\\\\q"), std::string::npos);
  second->destroy(second);
  rig.close();
}

}  // namespace
