// The editor runtime with the real page archive in a real headless Chromium:
// the page loads from the archive, reads what it needs through the plug-in's
// commands and subscribes its parameter channel, which the poll then feeds.
#include <gtest/gtest.h>

#include <errno.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "pellamy_run_loop/posix.hpp"
#include "rir/chromium_host.hpp"
#include "rir/testing/browser_watchdog.hpp"
#include "tarrow_frontend_archive.hpp"
#include "tarrow_plugin/editor/editor_runtime.hpp"
#include "tarrow_plugin/editor/page_notify.hpp"
#include "tarrow_plugin/entry.hpp"
#include "veva_log/sink.hpp"
#include "veva_rir_gui/lease.hpp"
#include "veva_rir_gui/web_context.hpp"
#include "editor/test_folder.hpp"

namespace tp = tarrow_plugin;
namespace vca = veva_clap_adapter;
namespace vrg = veva_rir_gui;

namespace {

class RecordingEdits : public vca::ParameterEdits {
 public:
  void begin_gesture(std::uint32_t) override {}
  void set_value(std::uint32_t, double) override {}
  void end_gesture(std::uint32_t) override {}
};

// A command time-out for tests that wait it out, set once the editors are
// open (starting a browser and building pages on a loaded machine takes
// longer): short, but long enough for a page that answers on such a machine.
constexpr int kShortCommandTimeoutMs = 3000;

class EditorPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto lease = vrg::GuiThreadLease::acquire();
    ASSERT_TRUE(lease);
    lease_.emplace(std::move(lease).value());
    folder_ = tarrow_test::per_test_folder("tarrow_editor_page_");
  }
  void TearDown() override {
    runtime_.reset();
    pump_for(std::chrono::milliseconds(50));
    lease_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  void pump_for(std::chrono::milliseconds limit) {
    pump_until([] { return false; }, limit);
  }
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      auto loop = pellamy_run_loop::RunLoop::current();
      if (!loop) return false;
      pellamy_run_loop::posix::pump(*(*loop)->platform(), 10);
    }
    return true;
  }

  // Opens an editor into runtime_, or into `into` when given (for another
  // instance, with its own subscriptions).
  vca::Status open(std::unique_ptr<vrg::GuiRuntime>* into = nullptr,
                   std::shared_ptr<tp::GuiSubscriptions> subscriptions = nullptr) {
    const auto& d = tp::plugin_descriptor();
    tp::EditorRuntimeContext c;
    c.commands.host_context.os = "linux";
    c.commands.ui_state_store = ui_state_;
    c.commands.param_store = store_;
    c.commands.subscriptions = subscriptions ? subscriptions : subscriptions_;
    c.commands.descriptor = {std::string(d.id), std::string(d.name), std::string(d.vendor), std::string(d.version)};
    c.commands.parameter_edits = std::make_shared<RecordingEdits>();
    c.plugin_id = std::string(d.id);
    c.size_state = vrg::GuiSizeState::create(1320, 860, {1100, 720, 2560, 1600}).first;
    c.archive = tarrow_frontend_archive();
    c.data_directory_override = folder_ / "data";
    auto loop = pellamy_run_loop::RunLoop::current();
    if (!loop) return vca::PluginError::invalid_state();
    auto made = tp::PluginGuiRuntime::create(std::move(c), *loop, {vca::GuiApi::Win32, false}, 1320, 860,
                                             {vca::GuiApi::Win32, 0x77});
    if (!made.ok()) return made.error();
    (into ? *into : runtime_) = std::move(made.value());
    return vca::success();
  }

  static tp::PluginGuiRuntime& editor(std::unique_ptr<vrg::GuiRuntime>& runtime) {
    return static_cast<tp::PluginGuiRuntime&>(*runtime);
  }
  static std::shared_ptr<rir::ChromiumHost> browser_of(std::unique_ptr<vrg::GuiRuntime>& runtime) {
    return std::dynamic_pointer_cast<rir::ChromiumHost>(editor(runtime).session().web_host());
  }

  // Opens and shows an editor whose page has subscribed its parameters.
  void open_subscribed(std::unique_ptr<vrg::GuiRuntime>* into = nullptr,
                       std::shared_ptr<tp::GuiSubscriptions> subscriptions = nullptr) {
    std::unique_ptr<vrg::GuiRuntime>& runtime = into ? *into : runtime_;
    if (!subscriptions) subscriptions = subscriptions_;
    const vca::Status opened = open(&runtime, subscriptions);
    ASSERT_TRUE(opened.ok()) << opened.error().to_string();
    ASSERT_TRUE(runtime->show().ok());
    ASSERT_TRUE(pump_until([&] { return tp::subscription_count(*subscriptions) >= 1; }))
        << "the page never subscribed its parameter channel";
  }

  // Opens another instance's editor into `into` once the browser `gone_pid`
  // has gone: it gets a new browser whose page subscribes and is polled.
  // The new browser's process id, or -1.
  int open_on_a_new_browser(std::unique_ptr<vrg::GuiRuntime>& into, int gone_pid) {
    open_subscribed(&into, tp::create_gui_subscriptions());
    if (!into) return -1;
    auto replacement = browser_of(into);
    EXPECT_NE(replacement, nullptr);
    if (!replacement) return -1;
    EXPECT_NE(replacement->browser_pid(), gone_pid);
    EXPECT_TRUE(replacement->connected());
    EXPECT_TRUE(editor(into).polling());
    return replacement->browser_pid();
  }

  // Opens runtime_ and `second` (another instance's editor), both
  // subscribed, on one browser.
  void open_two_editors(std::unique_ptr<vrg::GuiRuntime>& second, std::shared_ptr<rir::ChromiumHost>& browser) {
    ASSERT_NO_FATAL_FAILURE(open_subscribed());
    ASSERT_NO_FATAL_FAILURE(open_subscribed(&second, tp::create_gui_subscriptions()));
    browser = browser_of(runtime_);
    ASSERT_NE(browser, nullptr);
    ASSERT_EQ(browser, browser_of(second));
  }

  // The page targets the browser has open (the blank tab it starts with
  // among them).
  static std::size_t open_pages(rir::ChromiumHost& browser) {
    auto answer = browser.devtools_call("Target.getTargets", nlohmann::json::object());
    if (!std::holds_alternative<nlohmann::json>(answer)) return 0;
    std::size_t pages = 0;
    for (const auto& info : std::get<nlohmann::json>(answer)["targetInfos"]) pages += info["type"] == "page" ? 1 : 0;
    return pages;
  }

  static long count_lines(const veva_log::ScopedLogCapture& capture, const std::string& prefix) {
    const auto records = capture.records();
    return std::count_if(records.begin(), records.end(),
                         [&](const auto& r) { return r.message.rfind(prefix, 0) == 0; });
  }

  std::optional<vrg::GuiThreadLease> lease_;
  std::filesystem::path folder_;
  std::shared_ptr<tp::ParamStore> store_ = std::make_shared<tp::ParamStore>();
  std::shared_ptr<tp::UiState> ui_state_ = std::make_shared<tp::UiState>();
  std::shared_ptr<tp::GuiSubscriptions> subscriptions_ = tp::create_gui_subscriptions();
  std::unique_ptr<vrg::GuiRuntime> runtime_;
};

TEST_F(EditorPageTest, TheRealPageLoadsFromTheArchiveAndSubscribes) {
  veva_log::ScopedLogCapture capture;
  ASSERT_TRUE(open().ok());
  ASSERT_TRUE(runtime_->show().ok());
  ASSERT_TRUE(pump_until([&] { return tp::subscription_count(*subscriptions_) >= 1; }))
      << "the page never subscribed its parameter channel";
  // Nothing the page asked for was refused.
  for (const auto& record : capture.records()) {
    if (record.target == "frontend") {
      EXPECT_NE(record.level, veva_log::Level::Error) << record.message;
    }
  }
  runtime_.reset();
  EXPECT_EQ(tp::subscription_count(*subscriptions_), 0u);
}

// The browser stops (SIGSTOP on its process group) under an open editor
// whose parameter poll runs: the GUI thread never freezes on it (the poll
// waits for its page's answer instead of filling the pipe), the browser is
// given up once it has been silent for the command time-out, the poll
// stops, and closing the editor finishes and leaves the browser reaped.
TEST_F(EditorPageTest, AStoppedBrowserNeitherFreezesTheGuiThreadNorItsClose) {
  ASSERT_NO_FATAL_FAILURE(open_subscribed());
  auto browser = browser_of(runtime_);
  ASSERT_NE(browser, nullptr);
  const int pid = browser->browser_pid();
  browser->set_command_timeout(kShortCommandTimeoutMs);
  browser.reset();
  ASSERT_EQ(::kill(-pid, SIGSTOP), 0);
  rir_test::BrowserWatchdog watchdog(pid, std::chrono::seconds(60));

  auto loop = pellamy_run_loop::RunLoop::current();
  ASSERT_TRUE(loop);
  std::chrono::steady_clock::duration longest{};
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(50);
  while (editor(runtime_).polling() && std::chrono::steady_clock::now() < give_up) {
    const auto began = std::chrono::steady_clock::now();
    pellamy_run_loop::posix::pump(*(*loop)->platform(), 10);
    longest = std::max(longest, std::chrono::steady_clock::now() - began);
  }
  EXPECT_FALSE(editor(runtime_).polling());
  // A write waits at most 2 s; the margin is for a loaded machine.
  EXPECT_LT(longest, std::chrono::seconds(10));

  const auto closing = std::chrono::steady_clock::now();
  runtime_.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - closing, std::chrono::seconds(10));
  EXPECT_TRUE(rir_test::reaped(pid));
  EXPECT_FALSE(watchdog.stop()) << "the GUI thread waited until the watchdog killed the browser";
}

// The browser is killed under an open editor: it is reaped, the editor stops
// polling and says so once, and the next editor gets a new browser whose
// page works. Both close cleanly.
TEST_F(EditorPageTest, ABrowserKilledUnderAnOpenEditorIsReplacedForTheNextOne) {
  open_subscribed();
  auto dead = browser_of(runtime_);
  ASSERT_NE(dead, nullptr);
  const int pid = dead->browser_pid();
  veva_log::ScopedLogCapture capture;
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_TRUE(pump_until([&] { return !editor(runtime_).polling() && rir_test::reaped(pid); }));
  EXPECT_FALSE(dead->connected());
  dead.reset();

  std::unique_ptr<vrg::GuiRuntime> second;
  const int second_pid = open_on_a_new_browser(second, pid);
  const std::filesystem::path data_directory = editor(second).session().data_directory();

  pump_for(std::chrono::milliseconds(300));
  const auto records = capture.records();
  EXPECT_EQ(std::count_if(records.begin(), records.end(),
                          [](const auto& r) {
                            return r.message == "stopping parameter poll: the editor page's browser has gone";
                          }),
            1);
  runtime_.reset();
  second.reset();
  pump_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(rir_test::reaped(second_pid));
  EXPECT_EQ(vrg::running_browser_count(), 0u);
  // Each browser had a profile folder of its own, and each is gone.
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(data_directory)) {
    left.push_back(entry.path().filename().string());
  }
  EXPECT_TRUE(std::none_of(left.begin(), left.end(), [](const std::string& n) { return n.rfind("process-", 0) == 0; }))
      << left.size();
}

// A write to the browser that the kernel fails for a moment (no buffers,
// twenty times in a row) under an open editor is tried again: the poll goes
// on, the browser stays, and its page still runs scripts.
TEST_F(EditorPageTest, APipeWriteThatFailsForAMomentLeavesTheEditorWorking) {
  open_subscribed();
  auto browser = browser_of(runtime_);
  ASSERT_NE(browser, nullptr);
  const int pid = browser->browser_pid();
  {
    rir::ScopedPipeWriteFault fault(ENOBUFS, 20);
    ASSERT_TRUE(pump_until([&] { return fault.failed() == 20; }));
  }
  pump_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(editor(runtime_).polling());
  EXPECT_TRUE(browser->connected());
  EXPECT_EQ(browser->browser_pid(), pid);
  const auto sessions = browser->page_sessions();
  ASSERT_EQ(sessions.size(), 1u);
  auto answer = browser->devtools_call("Runtime.evaluate", {{"expression", "6 * 7"}, {"returnByValue", true}},
                                       sessions.front());
  ASSERT_TRUE(std::holds_alternative<nlohmann::json>(answer)) << std::get<std::string>(answer);
  EXPECT_EQ(std::get<nlohmann::json>(answer)["result"]["value"], 42);
}

// A write to the browser that fails for good under an open editor ends that
// browser as the write time-out does: it is reaped, the poll stops, and the
// next editor gets a new browser whose page works.
TEST_F(EditorPageTest, APipeWriteThatFailsForGoodIsFollowedByANewBrowserForTheNextEditor) {
  open_subscribed();
  auto dead = browser_of(runtime_);
  ASSERT_NE(dead, nullptr);
  const int pid = dead->browser_pid();
  veva_log::ScopedLogCapture capture;
  {
    rir::ScopedPipeWriteFault fault(EPIPE);
    ASSERT_TRUE(pump_until([&] { return !editor(runtime_).polling() && rir_test::reaped(pid); }));
    EXPECT_EQ(fault.failed(), 1);
  }
  EXPECT_FALSE(dead->connected());
  dead.reset();
  EXPECT_TRUE(capture.contains(veva_log::Level::Error, "rir::webview",
                               "stopping browser after a failed write to its pipe: error=Broken pipe"));

  std::unique_ptr<vrg::GuiRuntime> second;
  EXPECT_GT(open_on_a_new_browser(second, pid), 0);
  second.reset();
}

// Two editors of one process share a browser, and the first one's page
// hangs in a script: that editor alone loses its page once the script has
// gone unanswered for the command time-out. Its poll stops and says so, its
// page is closed, and opening it again gives it a new page on the same
// browser. The other editor's page answered all along and goes on.
TEST_F(EditorPageTest, AHungPageCostsOnlyItsOwnEditor) {
  std::unique_ptr<vrg::GuiRuntime> second;
  std::shared_ptr<rir::ChromiumHost> browser;
  ASSERT_NO_FATAL_FAILURE(open_two_editors(second, browser));
  const int pid = browser->browser_pid();
  browser->set_command_timeout(kShortCommandTimeoutMs);
  const std::size_t pages = open_pages(*browser);
  veva_log::ScopedLogCapture capture;

  auto hung = editor(runtime_).session().webview();
  ASSERT_TRUE(hung);
  ASSERT_EQ(hung->evaluate_script("for (;;) {}"), std::nullopt);
  ASSERT_TRUE(pump_until([&] { return !editor(runtime_).polling(); }));
  EXPECT_TRUE(editor(second).polling());
  EXPECT_TRUE(editor(second).session().page_connected());
  EXPECT_TRUE(browser->connected());
  EXPECT_EQ(browser->browser_pid(), pid);
  EXPECT_EQ(count_lines(capture, "stopping parameter poll: the editor page has gone"), 1);
  EXPECT_EQ(count_lines(capture, "stopping parameter poll: the editor page's browser has gone"), 0);
  EXPECT_EQ(count_lines(capture, "giving up page that did not answer a command: method=Runtime.evaluate target="), 1);
  EXPECT_EQ(count_lines(capture, "stopping browser"), 0);

  // The other editor's page still runs scripts, and the hung one is closed.
  const auto sessions = browser->page_sessions();
  ASSERT_EQ(sessions.size(), 2u);
  auto answer = browser->devtools_call("Runtime.evaluate", {{"expression", "6 * 7"}, {"returnByValue", true}},
                                       sessions.back());
  ASSERT_TRUE(std::holds_alternative<nlohmann::json>(answer)) << std::get<std::string>(answer);
  EXPECT_EQ(std::get<nlohmann::json>(answer)["result"]["value"], 42);
  EXPECT_TRUE(pump_until([&] { return open_pages(*browser) == pages - 1; }));

  // Closed and opened again, the editor gets a new page on the same browser.
  browser->set_command_timeout(rir::ChromiumOptions{}.command_timeout_ms);
  runtime_.reset();
  ASSERT_NO_FATAL_FAILURE(open_subscribed());
  EXPECT_EQ(browser_of(runtime_), browser);
  EXPECT_TRUE(editor(runtime_).polling());
  pump_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(editor(runtime_).polling());
  EXPECT_TRUE(editor(second).polling());
  EXPECT_TRUE(browser->connected());
  second.reset();
  runtime_.reset();
  browser.reset();
  pump_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(rir_test::reaped(pid));
}

// The first of two editors on one browser loses its page's renderer (it
// crashes) with a script in flight: that editor stops its poll at once, not
// after the command time-out, and the other one goes on.
TEST_F(EditorPageTest, ACrashedPageCostsOnlyItsOwnEditorAtOnce) {
  std::unique_ptr<vrg::GuiRuntime> second;
  std::shared_ptr<rir::ChromiumHost> browser;
  ASSERT_NO_FATAL_FAILURE(open_two_editors(second, browser));
  const int pid = browser->browser_pid();
  veva_log::ScopedLogCapture capture;

  const auto sessions = browser->page_sessions();
  ASSERT_EQ(sessions.size(), 2u);
  const auto crashing = std::chrono::steady_clock::now();
  auto crash = browser->devtools_call("Page.crash", nlohmann::json::object(), sessions.front());
  ASSERT_TRUE(std::holds_alternative<std::string>(crash));
  EXPECT_EQ(std::get<std::string>(crash), "page crashed and was given up");
  ASSERT_TRUE(pump_until([&] { return !editor(runtime_).polling(); }));
  // Well within the 20 s command time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - crashing, std::chrono::seconds(10));
  EXPECT_EQ(count_lines(capture, "giving up page whose renderer crashed: target="), 1);
  EXPECT_EQ(count_lines(capture, "stopping parameter poll: the editor page has gone"), 1);
  EXPECT_EQ(count_lines(capture, "stopping browser"), 0);

  pump_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(editor(second).polling());
  EXPECT_TRUE(browser->connected());
  EXPECT_EQ(browser->browser_pid(), pid);
  auto answer = browser->devtools_call("Runtime.evaluate", {{"expression", "6 * 7"}, {"returnByValue", true}},
                                       sessions.back());
  ASSERT_TRUE(std::holds_alternative<nlohmann::json>(answer)) << std::get<std::string>(answer);
  EXPECT_EQ(std::get<nlohmann::json>(answer)["result"]["value"], 42);
}

}  // namespace
