/*
 * Tests the plug-in's editor runtime against a fake web view host. It covers creation, the poll
 * that pushes parameter values to a subscribed page channel, hide and show, losing the page or its
 * browser, a page that owes answers, teardown order and page reloads. The fixture holds a GUI
 * thread lease and a per-test data folder, and it shares a store, UI state, subscriptions and an
 * edit recorder with every runtime it builds from context(). Page commands arrive as posted JSON
 * messages, and replies are read back from the scripts the fake view recorded, while the current
 * run loop is pumped by hand.
 */
#include "tarrow_plugin/editor/editor_runtime.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "editor_test_support.hpp"
#include "pellamy_run_loop/pump.hpp"
#include "rir/testing/fake_host.hpp"
#include "tarrow_plugin/editor/page_messages.hpp"
#include "tarrow_plugin/editor/page_notify.hpp"
#include "veva_log/sink.hpp"
#include "veva_rir_gui/lease.hpp"
#include "test_folder.hpp"
#include "tarrow_test_site.hpp"

namespace tp = tarrow_plugin;
namespace vca = veva_clap_adapter;
namespace vrg = veva_rir_gui;

namespace {

// The runtime's own log target, used to filter captured records.
constexpr std::string_view kTarget = "tarrow_plugin::gui::runtime";

// rfind starting at position 0 can only match at the front, so this is a prefix test.
bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

class EditorRuntimeTest : public ::testing::Test {
 protected:
  // The lease is taken before any runtime is built; without one the test stops here.
  void SetUp() override {
    auto lease = vrg::GuiThreadLease::acquire();
    ASSERT_TRUE(lease);
    lease_.emplace(std::move(lease).value());
    folder_ = tarrow_test::per_test_folder("tarrow_editor_runtime_");
  }
  // The runtime is dropped first, then the work its teardown queued is pumped while the lease is
  // still held, and only then is the folder removed.
  void TearDown() override {
    runtime_.reset();
    pump();
    lease_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // Every runtime shares the fixture's store, UI state, subscriptions and edit recorder, so tests
  // can inspect them after the runtime is gone. The opener hands the fake host a web context for
  // whatever folder it is given.
  tp::EditorRuntimeContext context() {
    tp::EditorRuntimeContext c;
    c.commands.host_context.os = "linux";
    c.commands.ui_state_store = ui_state_;
    c.commands.param_store = store_;
    c.commands.subscriptions = subscriptions_;
    c.commands.descriptor = tarrow_test::descriptor_texts();
    c.commands.parameter_edits = edits_;
    c.plugin_id = "com.quillon.tarrow";
    c.size_state = vrg::GuiSizeState::create(1320, 860, {1100, 720, 2560, 1600}).first;
    c.archive = archive_;
    auto host = host_;
    c.web_context_opener = [host](const std::filesystem::path& folder) {
      return std::variant<rir::WebContext, std::string>(rir::WebContext{host, folder.string()});
    };
    // Browser data goes under the per-test folder, which TearDown deletes.
    c.data_directory_override = folder_ / "data";
    return c;
  }

  // The default is an embedded Win32 configuration. runtime_ is replaced only on success, so a
  // failed create leaves it as it was.
  vca::Status create(vca::GuiConfig config = {vca::GuiApi::Win32, false}) {
    auto loop = pellamy_run_loop::RunLoop::current();
    if (!loop) return vca::PluginError::invalid_state();
    auto made = tp::PluginGuiRuntime::create(context(), *loop, config, 1320, 860, {vca::GuiApi::Win32, 0x77});
    if (!made.ok()) return made.error();
    runtime_ = std::move(made.value());
    return vca::success();
  }
  // This is valid only after a successful create.
  tp::PluginGuiRuntime& runtime() { return static_cast<tp::PluginGuiRuntime&>(*runtime_); }
  // The newest view the fake host built; after a second create it is the new editor's page.
  rir::FakeViewState& page() { return *host_->views.back(); }

  // Runs queued work, waiting up to `ms` for more (timer firings).
  void pump(int ms = 0) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // With ms = 0 the body runs exactly once.
    do {
      auto loop = pellamy_run_loop::RunLoop::current();
      if (!loop) return;
      auto platform = (*loop)->platform();
      // Up to 200 ready jobs are run without waiting, so work that keeps queuing more cannot spin
      // forever. When a wait was asked for, it then blocks up to 5 ms for timers.
      for (int i = 0; i < 200 && pellamy_run_loop::pump(*platform, 0) > 0; ++i) {
      }
      if (ms > 0) pellamy_run_loop::pump(*platform, 5);
    } while (std::chrono::steady_clock::now() < end);
  }
  // Gives up after 5 s and returns false, so callers can assert on it rather than hang.
  bool pump_until(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      pump(5);
    }
    return true;
  }

  // Posts a command as the page's bridge would, with callback slot 1 and error slot 2, so a reply
  // shows up as invoke[1](...). For example, subscribe_parameters on channel 5 first yields
  // invoke[1]({"ok":true,"subscriptionId":1}).
  void invoke(const std::string& command, const std::string& inner) {
    page().post_message(R"({"cmd":")" + command + R"(","callback":1,"error":2,"inner":)" + inner + "}");
    pump();
  }
  // Swapping empties the fake's list, so later checks see only the scripts sent after this call.
  std::vector<std::string> take_scripts() {
    std::vector<std::string> out;
    out.swap(page().scripts);
    return out;
  }
  // The parameter messages one channel received, in order.
  static std::vector<std::string> messages_to(const std::vector<std::string>& scripts, int channel) {
    std::vector<std::string> out;
    const std::string prefix = "window.__RIR_INTERNALS__.runCallback(" + std::to_string(channel) + ", {\"message\":";
    for (const auto& s : scripts) {
      // This cuts the text between the prefix and ,"index":, so a script ending
      // {"message":X,"index":0} yields X.
      if (starts_with(s, prefix)) out.push_back(s.substr(prefix.size(), s.find(",\"index\":") - prefix.size()));
    }
    return out;
  }
  // One tick's expected messages: each parameter's plain value in id order. plain(id) is
  // dereferenced, so every id below PARAM_COUNT must have a value.
  static std::vector<std::string> one_tick(const tp::ParamStore& store) {
    std::vector<std::string> out;
    for (std::uint32_t id = 0; id < tp::PARAM_COUNT; ++id) {
      out.push_back(tp::parameter_value_message(id, *store.plain(id)).dump());
    }
    return out;
  }

  std::optional<vrg::GuiThreadLease> lease_;
  // The fake host records every view it builds, which lets tests count them and reach old ones.
  std::shared_ptr<rir::FakeWebViewHost> host_ = std::make_shared<rir::FakeWebViewHost>();
  std::filesystem::path folder_;
  std::span<const std::uint8_t> archive_ = tarrow_test_site();
  std::shared_ptr<tp::ParamStore> store_ = std::make_shared<tp::ParamStore>();
  std::shared_ptr<tp::UiState> ui_state_ = std::make_shared<tp::UiState>();
  std::shared_ptr<tp::GuiSubscriptions> subscriptions_ = tp::create_gui_subscriptions();
  // Records each begin, set and end call as a text line, in call order.
  std::shared_ptr<tarrow_test::RecordingEdits> edits_ = std::make_shared<tarrow_test::RecordingEdits>();
  std::unique_ptr<vrg::GuiRuntime> runtime_;
};

TEST_F(EditorRuntimeTest, FloatingEditorsAreRefusedBeforeAnythingIsBuilt) {
  veva_log::ScopedLogCapture capture;
  const vca::Status made = create({vca::GuiApi::X11, true});
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error().to_string(), "unsupported GUI configuration");
  // A floating configuration is refused before any view exists, and exactly one warning is logged.
  EXPECT_TRUE(host_->views.empty());
  EXPECT_EQ(capture.records(), (std::vector<veva_log::CapturedRecord>{
                                   {veva_log::Level::Warn, std::string(kTarget), "rejecting floating GUI configuration"}}));
}

TEST_F(EditorRuntimeTest, AFailedSessionLeavesNothingBehind) {
  host_->fail_build = "no browser";
  const vca::Status made = create();
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error().to_string(), "failed to build webview");
  // A use count of 1 shows that the failed create released every copy it took.
  EXPECT_EQ(subscriptions_.use_count(), 1) << "a handler or a poll still holds the registry";
  EXPECT_EQ(store_.use_count(), 1);
}

TEST_F(EditorRuntimeTest, CreationServesTheArchiveRegistersThePageCommandsAndStartsPolling) {
  veva_log::ScopedLogCapture capture;
  ASSERT_TRUE(create().ok());
  EXPECT_EQ(capture.messages(kTarget),
            (std::vector<std::string>{"creating GUI runtime: width=1320, height=860, configuration=GuiConfig { api: "
                                      "Win32, is_floating: false }",
                                      "creating GUI runtime: completed"}));
  EXPECT_TRUE(runtime().polling());
  const auto index = page().request("rir-plugin", "GET", "rir-plugin://localhost/");
  ASSERT_TRUE(index.has_value());
  EXPECT_EQ(std::string(index->body.begin(), index->body.end()).rfind("<!doctype html>", 0), 0u);

  // Subscribed before any show: the poll already runs.
  store_->set_plain(22, 7.5);
  invoke("subscribe_parameters", R"({"channel":"__CHANNEL__:5"})");
  ASSERT_FALSE(page().scripts.empty());
  EXPECT_EQ(page().scripts[0], R"(window.__RIR_INTERNALS__.invoke[1]({"ok":true,"subscriptionId":1}))");
  // Several ticks may arrive before the check passes, so only the first PARAM_COUNT messages, one
  // tick, are compared.
  ASSERT_TRUE(pump_until([&] { return messages_to(page().scripts, 5).size() >= tp::PARAM_COUNT; }));
  auto first = messages_to(take_scripts(), 5);
  first.resize(tp::PARAM_COUNT);
  EXPECT_EQ(first, one_tick(*store_));
}

TEST_F(EditorRuntimeTest, HideStopsThePollAndShowStartsItAgain) {
  ASSERT_TRUE(create().ok());
  invoke("subscribe_parameters", R"({"channel":"__CHANNEL__:5"})");
  veva_log::ScopedLogCapture capture;
  ASSERT_TRUE(runtime_->hide().ok());
  // A second hide is accepted and logs its own pair of lines.
  ASSERT_TRUE(runtime_->hide().ok());
  EXPECT_FALSE(runtime().polling());
  EXPECT_EQ(page().visibility.back(), false);
  // The first pump flushes what the last tick queued and that is dropped; 120 ms then covers
  // several ticks, and none may reach channel 5.
  pump();
  take_scripts();
  pump(120);
  EXPECT_TRUE(messages_to(take_scripts(), 5).empty()) << "a hidden editor is still polled";

  ASSERT_TRUE(runtime_->show().ok());
  // A second show must not start a second schedule.
  ASSERT_TRUE(runtime_->show().ok());
  EXPECT_TRUE(runtime().polling());
  EXPECT_EQ(capture.messages(kTarget),
            (std::vector<std::string>{"hiding GUI runtime", "hiding GUI runtime completed", "hiding GUI runtime",
                                      "hiding GUI runtime completed", "showing GUI runtime",
                                      "showing GUI runtime completed", "showing GUI runtime",
                                      "showing GUI runtime completed"}));
  // Shown twice, but one schedule: one tick's worth of messages per interval.
  ASSERT_TRUE(pump_until([&] { return messages_to(page().scripts, 5).size() >= tp::PARAM_COUNT; }));
  take_scripts();
  const auto start = std::chrono::steady_clock::now();
  pump(200);
  // Elapsed time divided by the 33 ms interval gives the ticks, so 200 ms gives about 6 and allows
  // at most 7 × PARAM_COUNT messages. Two schedules would send about twice that.
  const double ticks = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / 0.033;
  EXPECT_LE(messages_to(take_scripts(), 5).size(), static_cast<std::size_t>((ticks + 1) * tp::PARAM_COUNT));
}

// The page's browser goes for good under an open editor, or the page alone
// is given up (it stopped answering, or crashed, while its browser goes on):
// the poll stops at its next tick and says which once, not once per tick;
// showing the editor again does not bring the poll (or its line) back.
TEST_F(EditorRuntimeTest, AnEditorWhosePageIsLostStopsPollingAndSaysSoOnce) {
  // Each case expects its own line once and the other line never.
  struct Case {
    bool browser_gone;
    std::string line;
    std::string other_line;
  };
  const std::string browser_line = "stopping parameter poll: the editor page's browser has gone";
  const std::string page_line = "stopping parameter poll: the editor page has gone";
  for (const Case& c : {Case{true, browser_line, page_line}, Case{false, page_line, browser_line}}) {
    // Each case creates its own runtime and drops it at the end of the loop.
    ASSERT_TRUE(create().ok());
    invoke("subscribe_parameters", R"({"channel":"__CHANNEL__:5"})");
    ASSERT_TRUE(pump_until([&] { return messages_to(page().scripts, 5).size() >= tp::PARAM_COUNT; }));
    veva_log::ScopedLogCapture capture;
    if (c.browser_gone) {
      // This makes the fake report that the page's browser connection has closed.
      page().lost = "browser connection closed";
    } else {
      // This makes the fake report the page alone as given up while its browser stays.
      page().page_gone = "page did not answer Runtime.evaluate within 20000 ms and was given up";
    }
    ASSERT_TRUE(pump_until([&] { return !runtime().polling(); })) << c.line;
    // Shown again (its own call to the view fails, and says so); what the
    // last tick had already queued fails once more; then the ticks say
    // nothing.
    ASSERT_TRUE(runtime_->show().ok());
    pump(50);
    take_scripts();
    // Records from here on are checked after the show's own failure and the queued failures have
    // been logged.
    const std::size_t logged = capture.records().size();
    pump(300);
    EXPECT_FALSE(runtime().polling());
    EXPECT_TRUE(messages_to(take_scripts(), 5).empty());
    const auto records = capture.records();
    EXPECT_EQ(std::count_if(records.begin(), records.end(), [&](const auto& r) { return r.message == c.line; }), 1)
        << c.line;
    EXPECT_EQ(std::count_if(records.begin(), records.end(), [&](const auto& r) { return r.message == c.other_line; }),
              0)
        << c.line;
    // Every later record must compare greater than Level::Warn.
    for (std::size_t i = logged; i < records.size(); ++i) {
      EXPECT_GT(records[i].level, veva_log::Level::Warn) << records[i].target << ": " << records[i].message;
    }
    runtime_.reset();
    // This pump clears queued work so the next case starts from a fresh view.
    pump();
  }
}

// A page that has not answered the last values it was sent gets no new
// ones: the poll skips its ticks (and keeps running) until the page answers,
// then sends the values as they are by then. A page that answers each
// evaluation gets every tick.
TEST_F(EditorRuntimeTest, ThePollSkipsItsTicksWhileThePageOwesAnAnswer) {
  ASSERT_TRUE(create().ok());
  invoke("subscribe_parameters", R"({"channel":"__CHANNEL__:5"})");
  // Two full ticks show that a page that answers gets consecutive ticks.
  ASSERT_TRUE(pump_until([&] { return messages_to(page().scripts, 5).size() >= 2 * tp::PARAM_COUNT; }))
      << "a page that answers is not sent every tick";
  // From here the fake keeps its evaluation answers back, so the page owes one.
  page().holding_answers = true;
  take_scripts();
  // One tick goes out and is not answered.
  ASSERT_TRUE(pump_until([&] { return messages_to(page().scripts, 5).size() >= tp::PARAM_COUNT; }));
  ASSERT_GT(page().unanswered, 0u);
  pump();
  // The evaluation count must not grow afterwards, because skipped ticks do not evaluate at all.
  const std::size_t evaluations = page().evaluations.size();
  take_scripts();
  pump(300);
  EXPECT_TRUE(messages_to(take_scripts(), 5).empty()) << "ticks went to a page that had not answered";
  EXPECT_EQ(page().evaluations.size(), evaluations);
  // Skipping ticks does not stop the poll.
  EXPECT_TRUE(runtime().polling());

  // This is changed while ticks are skipped, so the resumed tick must carry 3.5, the value at the
  // time of sending.
  store_->set_plain(22, 3.5);
  page().holding_answers = false;
  // This releases the held answers, which lets the poll send again.
  page().answer_scripts();
  ASSERT_TRUE(pump_until([&] { return messages_to(page().scripts, 5).size() >= tp::PARAM_COUNT; }));
  auto next = messages_to(take_scripts(), 5);
  next.resize(tp::PARAM_COUNT);
  EXPECT_EQ(next, one_tick(*store_));
}

TEST_F(EditorRuntimeTest, TeardownEndsOpenGesturesAndSubscriptionsBeforeThePageCloses) {
  ASSERT_TRUE(create().ok());
  invoke("subscribe_parameters", R"({"channel":"__CHANNEL__:5"})");
  invoke("subscribe_ui_state", R"({"channel":"__CHANNEL__:6"})");
  invoke("begin_parameter_gesture", R"({"parameterId":22})");
  // The page sends 5 and the recorded edit shows 0.5, so the value reaching the edits differs from
  // the page's number.
  invoke("set_parameter_value", R"({"parameterId":22,"value":5})");
  invoke("begin_parameter_gesture", R"({"parameterId":5})");
  // The page closes gesture 5 itself, so only 22 is still open at teardown.
  invoke("end_parameter_gesture", R"({"parameterId":5})");
  take_scripts();
  // The view is kept alive past the runtime so its final scripts and state can be read.
  std::shared_ptr<rir::FakeViewState> view = host_->views.back();

  veva_log::ScopedLogCapture capture;
  runtime_.reset();
  // "end 22" comes last because teardown ends the gesture the page left open.
  EXPECT_EQ(edits_->log, (std::vector<std::string>{"begin 22", "set 22 0.5", "begin 5", "end 5", "end 22"}));
  // The timer stops before gestures end and subscriptions clear, so no tick runs during the rest
  // of teardown.
  EXPECT_EQ(capture.messages(kTarget),
            (std::vector<std::string>{"dropping GUI runtime", "dropping GUI runtime: timer stopped",
                                      "dropping GUI runtime: ended open gestures: ids=22",
                                      "dropping GUI runtime: subscriptions cleared"}));
  EXPECT_EQ(subscriptions_->size(), 0u);
  EXPECT_FALSE(view->alive);
  // Both channels were ended while the page still existed.
  auto scripts = view->scripts;
  const auto ended = [&](int channel) {
    const std::string prefix = "window.__RIR_INTERNALS__.runCallback(" + std::to_string(channel) + ", {\"end\":true";
    return std::any_of(scripts.begin(), scripts.end(), [&](const std::string& s) { return starts_with(s, prefix); });
  };
  EXPECT_TRUE(ended(5));
  EXPECT_TRUE(ended(6));
  // 80 ms spans a couple of tick intervals; any script added now would have reached a closed page.
  pump(80);
  EXPECT_EQ(view->scripts.size(), scripts.size()) << "a tick reached a closed page";

  // A second editor for the same instance goes on counting subscription ids.
  ASSERT_TRUE(create().ok());
  invoke("subscribe_parameters", R"({"channel":"__CHANNEL__:5"})");
  ASSERT_FALSE(page().scripts.empty());
  // Ids 1 and 2 went to the earlier parameter and UI-state subscriptions, so the new one gets 3.
  EXPECT_EQ(page().scripts[0], R"(window.__RIR_INTERNALS__.invoke[1]({"ok":true,"subscriptionId":3}))");
}

TEST_F(EditorRuntimeTest, AReloadedPageStartsWithoutTheOldPagesSubscriptionsAndGestures) {
  ASSERT_TRUE(create().ok());
  // The first document start comes before any subscription or gesture, so it has nothing to clear.
  page().start_document();
  invoke("subscribe_parameters", R"({"channel":"__CHANNEL__:5"})");
  invoke("subscribe_ui_state", R"({"channel":"__CHANNEL__:6"})");
  invoke("begin_parameter_gesture", R"({"parameterId":22})");
  ASSERT_TRUE(pump_until([&] { return !messages_to(page().scripts, 5).empty(); }));
  ASSERT_EQ(subscriptions_->size(), 2u);

  veva_log::ScopedLogCapture capture;
  // A second document start stands for a reload of the page.
  page().start_document();
  pump();
  take_scripts();
  EXPECT_EQ(subscriptions_->size(), 0u);
  // The reload ends gesture 22, which the old page opened and never closed.
  EXPECT_EQ(edits_->log, (std::vector<std::string>{"begin 22", "end 22"}));
  EXPECT_EQ(capture.messages(kTarget), (std::vector<std::string>{"page started a new document: cleared 2 "
                                                                 "subscriptions, ended gestures: ids=22"}));
  // Ticks go on, but nothing reaches the ids the old page used.
  pump(120);
  // No subscription is left, so ticks reach no channel.
  EXPECT_EQ(take_scripts(), std::vector<std::string>{});

  // The new page's own subscription gets the values, and the ids go on.
  invoke("subscribe_parameters", R"({"channel":"__CHANNEL__:5"})");
  ASSERT_FALSE(page().scripts.empty());
  // Ids 1 and 2 were used before the reload, so counting goes on with 3.
  EXPECT_EQ(page().scripts[0], R"(window.__RIR_INTERNALS__.invoke[1]({"ok":true,"subscriptionId":3}))");
  ASSERT_TRUE(pump_until([&] { return messages_to(page().scripts, 5).size() >= tp::PARAM_COUNT; }));
  auto first = messages_to(take_scripts(), 5);
  first.resize(tp::PARAM_COUNT);
  EXPECT_EQ(first, one_tick(*store_));
}

TEST_F(EditorRuntimeTest, TheFactoryBuildsEveryEditorFromItsOwnCopy) {
  auto factory = tp::make_editor_runtime_factory(context());
  auto loop = pellamy_run_loop::RunLoop::current();
  ASSERT_TRUE(loop);
  // Each round builds and drops a runtime, and both must succeed from the same factory.
  for (int round = 0; round < 2; ++round) {
    auto made = factory->create(*loop, false, vca::GuiApi::Win32, 1320, 860, {vca::GuiApi::Win32, 0x77});
    ASSERT_TRUE(made.ok());
    made.value().reset();
  }
  // Two views show that each round built its own page.
  EXPECT_EQ(host_->views.size(), 2u);
  // The factory refuses a floating editor just as direct creation does.
  auto floating = factory->create(*loop, true, vca::GuiApi::Win32, 1320, 860, {vca::GuiApi::Win32, 0x77});
  ASSERT_FALSE(floating.ok());
  EXPECT_EQ(floating.error().to_string(), "unsupported GUI configuration");
}

}  // namespace
