// The editor end to end: the real .clap in the test host, whose GUI side
// polls the plug-in's descriptors, with the page in a real headless browser.
// The test reads the page through a DevTools port of its own (see
// tools/chromium_with_devtools_port and tools/page_eval.mjs).
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "clap_test_host/editor_rig.hpp"
#include "clap_test_host/proc.hpp"

namespace {

namespace fs = std::filesystem;
using clap_test_host::EditorRig;
using clap_test_host::GuiHost;

using clap_test_host::threads_named;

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

std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

class EditorInBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("clap_host_editor_" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
    // The per-user folders come from these on every platform.
    ::setenv("APPDATA", (root_ / "roaming").c_str(), 1);
    ::setenv("LOCALAPPDATA", (root_ / "local").c_str(), 1);
    const char* configured = std::getenv("RIR_CHROMIUM");
    ::setenv("CLAP_HOST_REAL_CHROMIUM", configured && *configured ? configured : "chromium", 1);
    ::setenv("RIR_CHROMIUM", CLAP_HOST_CHROMIUM_WRAPPER, 1);
    profile_ = root_ / "roaming" / "quillon" / "tarrow" / "data" / "webview" / "com.quillon.tarrow" /
               ("process-" + std::to_string(::getpid()));
  }
  void TearDown() override { fs::remove_all(root_); }

  // Evaluates in the page while the host keeps running the plug-in's GUI
  // thread (the page's commands are answered there).
  std::string eval(GuiHost& gui_host, const std::string& expression) {
    std::atomic<bool> done{false};
    std::string output;
    std::thread node([&] {
      const std::string command = std::string(CLAP_HOST_NODE) + " --experimental-websocket --no-warnings " +
                                  shell_quote(CLAP_HOST_PAGE_EVAL) + " " + shell_quote(profile_.string()) + " " +
                                  shell_quote(expression) + " 2>&1";
      if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
        ::pclose(pipe);
      }
      done = true;
    });
    gui_host.pump_until([&] { return done.load(); }, std::chrono::seconds(60));
    node.join();
    while (!output.empty() && output.back() == '\n') output.pop_back();
    return output;
  }

  bool page_loaded(GuiHost& gui_host) {
    for (int i = 0; i < 100; ++i) {
      if (eval(gui_host, "document.readyState + ' ' + location.href") ==
          "\"complete http://rir-plugin.localhost/\"") {
        return true;
      }
      gui_host.pump(std::chrono::milliseconds(50));
    }
    return false;
  }

  fs::path root_;
  fs::path profile_;
};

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
  EXPECT_EQ(processes_mentioning(profile_.string()), 0);
  EXPECT_EQ(threads_named("rir-devtools"), devtools_threads_before);
  EXPECT_FALSE(fs::exists(profile_));
}

}  // namespace
