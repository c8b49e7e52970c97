// The Chromium host against a scripted browser on the same pipe (see
// libs/rir/testing/fake_browser): one that stops reading, one whose pipe
// fails, one that reads but does not answer, one that sends fields of the
// wrong type, and what the browser process inherits.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gui_queue.hpp"
#include "rir/chromium_host.hpp"
#include "platform/testing/eventually.hpp"
#include "rir/testing/browser_watchdog.hpp"
#include "veva_log/sink.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

using rir_test::reaped;
using Watchdog = rir_test::BrowserWatchdog;

class FakeBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("rir-fake-browser-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override {
    view_.reset();
    host_.reset();
    fs::remove_all(folder_);
  }

  // A command the fake leaves unanswered fails the test in seconds.
  void start(int command_timeout_ms = 5000, std::vector<std::string> arguments = {}) {
    view_.reset();
    host_.reset();
    rir::ChromiumOptions options;
    options.executable = RIR_FAKE_BROWSER;
    options.data_folder = folder_.string();
    options.dispatcher = [this](std::function<void()> call) { return queue_.post(std::move(call)); };
    options.command_timeout_ms = command_timeout_ms;
    options.extra_arguments = std::move(arguments);
    auto started = rir::ChromiumHost::start(options);
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<rir::ChromiumHost>>(started)) << std::get<std::string>(started);
    host_ = std::get<std::shared_ptr<rir::ChromiumHost>>(started);
  }

  void build(rir::WebViewAttributes attributes = {}) {
    if (!attributes.html) attributes.html = "<!doctype html>";
    auto built = host_->build(std::move(attributes), 0);
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<rir::NativeView>>(built)) << std::get<std::string>(built);
    view_ = std::move(std::get<std::unique_ptr<rir::NativeView>>(built));
  }

  // A second view on the same browser, as another editor's.
  std::unique_ptr<rir::NativeView> another_view() {
    rir::WebViewAttributes attributes;
    attributes.html = "<!doctype html>";
    auto built = host_->build(std::move(attributes), 0);
    if (auto* error = std::get_if<std::string>(&built)) {
      ADD_FAILURE() << *error;
      return nullptr;
    }
    return std::move(std::get<std::unique_ptr<rir::NativeView>>(built));
  }

  // A host on a new fake browser with two views, as two editors' pages:
  // view_ on target-1 (session-1), and the one returned on target-2.
  std::unique_ptr<rir::NativeView> start_with_two_pages(int command_timeout_ms) {
    start(command_timeout_ms);
    build();
    return another_view();
  }

  // Sends view_ a script every `pace` for `span`, each of which must go out.
  void send_scripts_for(std::chrono::milliseconds span, std::chrono::milliseconds pace) {
    const auto until = Clock::now() + span;
    for (int sent = 0; Clock::now() < until; ++sent) {
      ASSERT_EQ(view_->evaluate_script("1"), std::nullopt) << "script " << sent;
      std::this_thread::sleep_for(pace);
    }
  }

  // The targets the fake still has open, once what the GUI thread was asked
  // to send has gone out.
  std::vector<std::string> open_targets() {
    queue_.run_queued();
    auto answer = host_->devtools_call("Target.getTargets", json::object());
    if (auto* error = std::get_if<std::string>(&answer)) return {"error: " + *error};
    std::vector<std::string> targets;
    for (const auto& info : std::get<json>(answer)["targetInfos"]) targets.push_back(info["targetId"].get<std::string>());
    return targets;
  }

  // Waits until the view has no script out that its page has not answered.
  static bool answered(const rir::NativeView& view) {
    return platform::testing::eventually([&] { return !view.awaiting_script(); });
  }

  // Has the fake write `messages` ("$ID" is this command's id) and gives
  // what the command got; events it caused have run on the GUI queue.
  std::variant<json, std::string> fake_send(const std::vector<std::string>& messages) {
    auto answer = host_->devtools_call("Fake.send", {{"messages", messages}});
    queue_.run_queued();
    return answer;
  }

  // Has the fake handle the next commands `method` as `how` says ("Fake.delay",
  // "Fake.ignore"), with `params` added.
  void script_fake(const std::string& how, const std::string& method, json params = json::object()) {
    params["method"] = method;
    auto done = host_->devtools_call(how, params);
    ASSERT_TRUE(std::holds_alternative<json>(done)) << std::get<std::string>(done);
  }

  // A new host and view on the same folder work: what the next editor gets
  // once this host has said it is not connected.
  void expect_a_new_browser_works(int previous_pid) {
    start();
    ASSERT_NE(host_->browser_pid(), previous_pid);
    build();
    EXPECT_EQ(view_->evaluate_script("1"), std::nullopt);
    EXPECT_TRUE(std::holds_alternative<json>(host_->devtools_call("Browser.getVersion", json::object())));
    EXPECT_TRUE(host_->connected());
  }

  static std::size_t count(const veva_log::ScopedLogCapture& capture, const std::string& message) {
    const auto messages = capture.messages("rir::webview");
    return static_cast<std::size_t>(std::count(messages.begin(), messages.end(), message));
  }

  rir_test::GuiQueue queue_;
  fs::path folder_;
  std::shared_ptr<rir::ChromiumHost> host_;
  std::unique_ptr<rir::NativeView> view_;
};

// The browser stops (SIGSTOP on its group) while the GUI thread keeps sending
// it 40 KB scripts, as the parameter poll does: the pipe fills, and the call
// that finds it full gives up within the write bound, stops and reaps the
// browser; later calls fail at once, and closing the view and the host
// finishes.
TEST_F(FakeBrowserTest, AStoppedBrowserIsGivenUpWithinTheWriteBoundAndClosingFinishes) {
  start();
  build();
  const int pid = host_->browser_pid();
  ASSERT_EQ(::kill(-pid, SIGSTOP), 0);
  Watchdog watchdog(pid, std::chrono::seconds(60));

  const std::string script = "void '" + std::string(40 * 1024, 'x') + "'";
  std::vector<std::string> outcomes;
  Clock::duration longest{};
  for (int tick = 0; tick < 30; ++tick) {
    const auto began = Clock::now();
    const rir::HostResult result = view_->evaluate_script(script);
    longest = std::max(longest, Clock::now() - began);
    outcomes.push_back(result.value_or("ok"));
  }
  // The first scripts fit in the pipe; then one waits out the bound, and the
  // rest fail without waiting.
  const auto hung = std::find(outcomes.begin(), outcomes.end(),
                              "browser stopped reading its pipe for 2000 ms and was stopped");
  ASSERT_NE(hung, outcomes.end());
  EXPECT_GT(hung - outcomes.begin(), 0);
  EXPECT_TRUE(std::all_of(outcomes.begin(), hung, [](const std::string& o) { return o == "ok"; }));
  EXPECT_TRUE(std::all_of(hung + 1, outcomes.end(), [](const std::string& o) { return o == "browser connection closed"; }));
  EXPECT_LT(longest, std::chrono::seconds(10));
  EXPECT_FALSE(host_->connected());
  EXPECT_FALSE(view_->connected());
  EXPECT_TRUE(reaped(pid));

  const auto closing = Clock::now();
  view_.reset();
  host_.reset();
  EXPECT_LT(Clock::now() - closing, std::chrono::seconds(10));
  EXPECT_FALSE(watchdog.stop()) << "a write waited until the watchdog killed the browser";
}

// Writes the kernel fails for a moment (interrupted, no room yet, no buffers
// for a while, part-way through a large message) are tried again within the
// write bound: the script goes out whole, the host stays connected and what
// follows runs.
TEST_F(FakeBrowserTest, AWriteThatFailsForAMomentIsTriedAgain) {
  start();
  build();
  const int pid = host_->browser_pid();
  // Larger than the socket's buffer, so that the failing attempt comes
  // after part of the message has gone.
  const std::string script = "void '" + std::string(1024 * 1024, 'x') + "'";
  struct Case {
    std::string name;
    int error;
    int count;
  };
  const std::vector<Case> cases = {
      {"interrupted", EINTR, 1},
      {"would block", EAGAIN, 1},
      {"no buffers", ENOBUFS, 1},
      // Paused for about half a second in all: well within the 2 s bound.
      {"no buffers for a while", ENOBUFS, 100},
  };
  for (const auto& c : cases) {
    {
      rir::ScopedPipeWriteFault fault(c.error, c.count, 1);
      EXPECT_EQ(view_->evaluate_script(script), std::nullopt) << c.name;
      EXPECT_EQ(fault.failed(), c.count) << c.name;
    }
    // The fake reads every message whole (it ends at the first it cannot
    // parse): the answer shows the stream is intact.
    auto answer = host_->devtools_call("Browser.getVersion", json::object());
    ASSERT_TRUE(std::holds_alternative<json>(answer)) << c.name << ": " << std::get<std::string>(answer);
    EXPECT_EQ(std::get<json>(answer), (json{{"product", "FakeBrowser/1"}})) << c.name;
    EXPECT_TRUE(host_->connected()) << c.name;
    EXPECT_EQ(view_->evaluate_script("1"), std::nullopt) << c.name;
  }
  EXPECT_EQ(host_->browser_pid(), pid);
  EXPECT_FALSE(reaped(pid));
}

// A write that fails for good ends the connection as the write time-out
// does: the call says why, the browser is stopped and reaped, a script still
// waiting for its answer fails, later calls fail at once, one log line says
// why, and the next host on the folder starts a new browser that works.
TEST_F(FakeBrowserTest, AWriteThatFailsForGoodEndsTheConnection) {
  struct Case {
    int error;
    int count;
    std::string text;
  };
  const std::vector<Case> cases = {
      {EPIPE, 1, "Broken pipe"},
      {EIO, 1, "Input/output error"},
      // Still no buffers when the 2 s bound has passed.
      {ENOBUFS, 1000000, "No buffer space available"},
  };
  for (const auto& c : cases) {
    start();
    build();
    const int pid = host_->browser_pid();
    veva_log::ScopedLogCapture capture;
    // A script the browser has not answered yet when the pipe fails.
    script_fake("Fake.ignore", "Runtime.evaluate");
    ASSERT_EQ(view_->evaluate_script("1"), std::nullopt);
    {
      rir::ScopedPipeWriteFault fault(c.error, c.count);
      EXPECT_EQ(view_->evaluate_script("2"),
                "writing to the browser's pipe failed (" + c.text + ") and the browser was stopped");
    }
    EXPECT_FALSE(host_->connected()) << c.text;
    EXPECT_FALSE(view_->connected()) << c.text;
    EXPECT_TRUE(reaped(pid)) << c.text;
    EXPECT_EQ(view_->evaluate_script("3"), "browser connection closed");
    EXPECT_EQ(std::get<std::string>(host_->devtools_call("Browser.getVersion", json::object())),
              "browser connection closed");
    EXPECT_TRUE(platform::testing::eventually(
        [&] { return count(capture, "rir WebView evaluate_script failed: browser connection closed") == 1; }))
        << c.text;
    EXPECT_EQ(count(capture, "stopping browser after a failed write to its pipe: error=" + c.text), 1u);
    EXPECT_EQ(count(capture, "browser connection closed: the browser exited"), 0u);
    expect_a_new_browser_works(pid);
  }
}

// A browser that reads its pipe but answers nothing but the version (its
// main thread hangs): the build waits out the command time-out, and then the
// browser counts as gone: stopped and reaped, one log line, and the next
// host on the folder starts a new one.
TEST_F(FakeBrowserTest, ABrowserThatDoesNotAnswerABuildIsStopped) {
  start(1000, {"--answer-only=Browser.getVersion"});
  const int pid = host_->browser_pid();
  veva_log::ScopedLogCapture capture;
  rir::WebViewAttributes attributes;
  attributes.html = "<!doctype html>";
  auto built = host_->build(std::move(attributes), 0);
  ASSERT_TRUE(std::holds_alternative<std::string>(built));
  EXPECT_EQ(std::get<std::string>(built), "browser did not answer Target.createTarget within 1000 ms and was stopped");
  EXPECT_TRUE(platform::testing::eventually([&] { return !host_->connected() && reaped(pid); }));
  EXPECT_EQ(count(capture, "stopping browser that did not answer a command: method=Target.createTarget "
                           "command_timeout_ms=1000"),
            1u);
  EXPECT_EQ(capture.messages("rir::webview").size(), 1u);
  expect_a_new_browser_works(pid);
}

// Scripts go out without waiting for their answers. A browser whose only
// page answers none of them, and which says nothing else, is silent as a
// whole: once the oldest script has gone unanswered for the command
// time-out the browser is stopped (whether or not more scripts follow), the
// script fails with the reason, and no callback is left waiting.
TEST_F(FakeBrowserTest, ScriptsABrowserNoLongerAnswersDoNotPileUp) {
  start(1000);
  build();
  const int pid = host_->browser_pid();
  script_fake("Fake.ignore", "Runtime.evaluate");
  veva_log::ScopedLogCapture capture;
  std::vector<std::string> outcomes;
  const auto give_up = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < give_up) {
    outcomes.push_back(view_->evaluate_script("1").value_or("ok"));
    if (outcomes.back() != "ok") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // the parameter poll's pace
  }
  ASSERT_GT(outcomes.size(), 2u);
  EXPECT_EQ(outcomes.back(), "browser connection closed");
  EXPECT_TRUE(std::all_of(outcomes.begin(), outcomes.end() - 1, [](const std::string& o) { return o == "ok"; }));
  EXPECT_FALSE(host_->connected());
  // The oldest script fails with the reason, every other one left waiting
  // once the connection has ended.
  EXPECT_TRUE(platform::testing::eventually([&] {
    return reaped(pid) &&
           count(capture, "rir WebView evaluate_script failed: browser did not answer Runtime.evaluate within 1000 "
                          "ms and was stopped") == 1 &&
           count(capture, "rir WebView evaluate_script failed: browser connection closed") == outcomes.size() - 2;
  }));
  EXPECT_EQ(count(capture, "stopping browser that did not answer a command: method=Runtime.evaluate "
                           "command_timeout_ms=1000"),
            1u);
}

// The other side of the command time-out: a browser that answers late, but
// within it, keeps its connection, whether a build waits for the answer or
// scripts keep going out meanwhile for longer than the time-out.
TEST_F(FakeBrowserTest, ABrowserThatAnswersLateButInTimeKeepsItsConnection) {
  start(3000);
  script_fake("Fake.delay", "Target.createTarget", {{"ms", 1500}});
  build();
  script_fake("Fake.delay", "Runtime.evaluate", {{"ms", 1500}});
  ASSERT_NO_FATAL_FAILURE(send_scripts_for(std::chrono::seconds(4), std::chrono::milliseconds(30)));
  EXPECT_TRUE(host_->connected());
  EXPECT_TRUE(std::holds_alternative<json>(host_->devtools_call("Browser.getVersion", json::object())));
}

// Closing alone on a stopped browser that has not been found out yet: the
// host's close is never answered, and still ends in the reap.
TEST_F(FakeBrowserTest, ClosingOnAStoppedBrowserFinishes) {
  start();
  build();
  const int pid = host_->browser_pid();
  ASSERT_EQ(::kill(-pid, SIGSTOP), 0);
  Watchdog watchdog(pid, std::chrono::seconds(60));
  const auto closing = Clock::now();
  view_.reset();
  host_.reset();
  EXPECT_LT(Clock::now() - closing, std::chrono::seconds(10));
  EXPECT_TRUE(reaped(pid));
  EXPECT_FALSE(watchdog.stop()) << "closing waited until the watchdog killed the browser";
}

// Messages whose fields have other types than the protocol gives them are
// dropped (an answer among them fails its command at once); the process
// lives, and the host goes on reading what follows.
TEST_F(FakeBrowserTest, MistypedMessagesAreDroppedAndTheHostGoesOn) {
  start();
  rir::WebViewAttributes attributes;
  std::vector<std::string> requests;
  attributes.add_scheme("rir-test", [&](const rir::HttpRequest& request, rir::Responder responder) {
    requests.push_back(request.method + " " + request.uri + " " + request.body);
    responder.respond({200, {}, "ok"});
  });
  std::vector<std::string> page_messages;
  attributes.page_message_handler = [&](rir::HttpRequest request) { page_messages.push_back(request.body); };
  build(std::move(attributes));

  const std::string ok = R"({"id":$ID,"result":{}})";
  const std::string unreadable = "Fake.send: unreadable answer from the browser";
  auto event = [](const std::string& method, const std::string& params) {
    return R"({"method":")" + method + R"(","sessionId":"session-1","params":)" + params + "}";
  };
  struct Case {
    std::string name;
    std::vector<std::string> messages;
    std::string outcome;  // the command's error text, or "ok"
  };
  const std::vector<Case> cases = {
      {"error message a number", {R"({"id":$ID,"error":{"message":5}})"}, unreadable},
      {"error a text", {R"({"id":$ID,"error":"boom"})"}, unreadable},
      {"result a number", {R"({"id":$ID,"result":7})"}, unreadable},
      {"id a text", {R"({"id":"$ID","result":{}})", ok}, "ok"},
      {"id past 64 bits", {R"({"id":18446744073709551615,"result":{}})", ok}, "ok"},
      {"not an object", {"[1,2]", "\"text\"", "{broken", ok}, "ok"},
      {"sessionId a number", {R"({"method":"Runtime.bindingCalled","sessionId":5,"params":{}})", ok}, "ok"},
      {"method a number", {R"({"method":7,"sessionId":"session-1","params":{}})", ok}, "ok"},
      {"params an array", {event("Runtime.bindingCalled", "[]"), ok}, "ok"},
      {"context id a text",
       {event("Runtime.executionContextCreated",
              R"({"context":{"id":"1","auxData":{"isDefault":true,"frameId":"target-1"}}})"),
        ok},
       "ok"},
      {"isDefault a text",
       {event("Runtime.executionContextCreated",
              R"({"context":{"id":1,"auxData":{"isDefault":"yes","frameId":"target-1"}}})"),
        ok},
       "ok"},
      {"binding context a text",
       {event("Runtime.bindingCalled", R"({"name":"__rirIpcPost","executionContextId":"1","payload":"x"})"), ok},
       "ok"},
      {"requestId a number",
       {event("Fetch.requestPaused", R"({"requestId":3,"request":{"url":"http://rir-test.localhost/"}})"), ok},
       "ok"},
      {"request a text", {event("Fetch.requestPaused", R"({"requestId":"r","request":"http://rir-test.localhost/"})"), ok},
       "ok"},
      {"url an array", {event("Fetch.requestPaused", R"({"requestId":"r","request":{"url":["x"]}})"), ok}, "ok"},
      {"postData a number",
       {event("Fetch.requestPaused",
              R"({"requestId":"r","request":{"url":"http://rir-test.localhost/","method":"POST","postData":1}})"),
        ok},
       "ok"},
      {"destroyed context a text", {event("Runtime.executionContextDestroyed", R"({"executionContextId":[]})"), ok},
       "ok"},
      // What would give the page up, mistyped or about pages that are not
      // there: the page stays.
      {"detached session a number", {R"({"method":"Target.detachedFromTarget","params":{"sessionId":5}})", ok}, "ok"},
      {"destroyed target an array", {R"({"method":"Target.targetDestroyed","params":{"targetId":["target-1"]}})", ok},
       "ok"},
      {"crash of another session",
       {R"({"method":"Inspector.targetCrashed","sessionId":"session-9","params":{}})", ok}, "ok"},
      {"crash outside any session", {R"({"method":"Inspector.targetCrashed","params":{}})", ok}, "ok"},
      {"another target destroyed", {R"({"method":"Target.targetDestroyed","params":{"targetId":"target-9"}})", ok},
       "ok"},
  };
  for (const auto& c : cases) {
    auto answer = fake_send(c.messages);
    const std::string outcome = std::holds_alternative<std::string>(answer) ? std::get<std::string>(answer) : "ok";
    EXPECT_EQ(outcome, c.outcome) << c.name;
    EXPECT_TRUE(view_->connected()) << c.name;
  }

  // The main document's context, then a mistyped payload from it (dropped)
  // and a good one; a request the scheme handler gets.
  auto answer = fake_send(
      {event("Runtime.executionContextCreated",
             R"({"context":{"id":1,"auxData":{"isDefault":true,"frameId":"target-1"}}})"),
       event("Runtime.bindingCalled", R"({"name":"__rirIpcPost","executionContextId":1,"payload":{"a":1}})"),
       event("Runtime.bindingCalled", R"({"name":"__rirIpcPost","executionContextId":1,"payload":"hello"})"),
       event("Fetch.requestPaused",
             R"({"requestId":"r","request":{"url":"http://rir-test.localhost/a","method":"POST","postData":"b"}})"),
       ok});
  ASSERT_TRUE(std::holds_alternative<json>(answer)) << std::get<std::string>(answer);
  EXPECT_EQ(page_messages, (std::vector<std::string>{"hello"}));
  EXPECT_EQ(requests, (std::vector<std::string>{"POST http://rir-test.localhost/a b"}));
  EXPECT_TRUE(host_->connected());

  // Mistyped answers while a view is built fail the build, not the process.
  for (const auto& [method, reply] : std::vector<std::pair<std::string, std::string>>{
           {"Target.createTarget", R"({"id":$ID,"result":{"targetId":5}})"},
           {"Target.attachToTarget", R"({"id":$ID,"result":{"sessionId":["s"]}})"},
       }) {
    ASSERT_TRUE(std::holds_alternative<json>(host_->devtools_call("Fake.answer", {{"method", method}, {"reply", reply}})));
    rir::WebViewAttributes second;
    second.html = "<!doctype html>";
    auto built = host_->build(std::move(second), 0);
    ASSERT_TRUE(std::holds_alternative<std::string>(built)) << method;
    EXPECT_EQ(std::get<std::string>(built), method + ": unreadable answer from the browser");
  }
  EXPECT_TRUE(host_->connected());
}

// Two editors' pages on one browser, and one of them stops answering (its
// script hangs): that page alone is given up once its script has gone
// unanswered for the command time-out. Its script fails and says why, its
// view is no longer connected while the browser is, its target is closed,
// and later calls on it fail at once. The other page answered all along and
// goes on, and a new page on the same browser works.
TEST_F(FakeBrowserTest, OneSilentPageIsGivenUpAndTheOtherGoesOn) {
  std::unique_ptr<rir::NativeView> other = start_with_two_pages(1000);
  ASSERT_NE(other, nullptr);
  const int pid = host_->browser_pid();
  script_fake("Fake.ignore", "", {{"sessionId", "session-1"}});
  veva_log::ScopedLogCapture capture;

  // Both pages are sent a script whenever they have answered the last, as
  // the editors' polls do.
  ASSERT_EQ(view_->evaluate_script("1"), std::nullopt);
  int other_scripts = 0;
  const auto give_up = Clock::now() + std::chrono::seconds(20);
  while (view_->connected() && Clock::now() < give_up) {
    if (!other->awaiting_script()) {
      ASSERT_EQ(other->evaluate_script("2"), std::nullopt);
      ++other_scripts;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  EXPECT_FALSE(view_->connected());
  EXPECT_TRUE(view_->browser_connected());
  EXPECT_TRUE(other->connected());
  EXPECT_TRUE(host_->connected());
  EXPECT_FALSE(reaped(pid));
  // The other page kept answering while the first was silent.
  EXPECT_GT(other_scripts, 10);
  EXPECT_EQ(count(capture, "giving up page that did not answer a command: method=Runtime.evaluate target=target-1 "
                           "command_timeout_ms=1000"),
            1u);
  EXPECT_EQ(count(capture, "rir WebView evaluate_script failed: page did not answer Runtime.evaluate within 1000 ms "
                           "and was given up"),
            1u);
  EXPECT_EQ(view_->evaluate_script("3"), "page did not answer Runtime.evaluate within 1000 ms and was given up");
  EXPECT_EQ(view_->set_bounds({}), "page did not answer Runtime.evaluate within 1000 ms and was given up");
  EXPECT_FALSE(view_->awaiting_script());
  EXPECT_EQ(open_targets(), (std::vector<std::string>{"target-2"}));

  ASSERT_EQ(other->evaluate_script("4"), std::nullopt);
  EXPECT_TRUE(answered(*other));
  std::unique_ptr<rir::NativeView> third = another_view();
  ASSERT_NE(third, nullptr);
  ASSERT_EQ(third->evaluate_script("5"), std::nullopt);
  EXPECT_TRUE(answered(*third));
  EXPECT_TRUE(third->connected());
  EXPECT_EQ(host_->browser_pid(), pid);
  for (const auto& message : capture.messages("rir::webview")) {
    EXPECT_EQ(message.find("stopping browser"), std::string::npos) << message;
  }
}

// A page whose renderer crashes, or whose target goes away, with a script
// in flight that it will never answer: the page is given up at once (the
// command time-out is a minute), its script fails, a crashed page's target
// is closed, and the other page and the browser go on.
TEST_F(FakeBrowserTest, ACrashedOrVanishedPageIsGivenUpAtOnce) {
  struct Case {
    std::string event;
    std::string log;
    std::string failure;
    std::vector<std::string> targets_left;
  };
  const std::string crashed = "page crashed and was given up";
  const std::string went = "page went away";
  const std::vector<Case> cases = {
      {R"({"method":"Inspector.targetCrashed","sessionId":"session-1","params":{}})",
       "giving up page whose renderer crashed: target=target-1 event=Inspector.targetCrashed", crashed, {"target-2"}},
      {R"({"method":"Target.targetCrashed","params":{"targetId":"target-1","status":"killed","errorCode":9}})",
       "giving up page whose renderer crashed: target=target-1 event=Target.targetCrashed", crashed, {"target-2"}},
      // Gone already: not closed again.
      {R"({"method":"Target.detachedFromTarget","params":{"sessionId":"session-1","targetId":"target-1"}})",
       "giving up page whose target went away: target=target-1 event=Target.detachedFromTarget", went,
       {"target-1", "target-2"}},
      {R"({"method":"Target.targetDestroyed","params":{"targetId":"target-1"}})",
       "giving up page whose target went away: target=target-1 event=Target.targetDestroyed", went,
       {"target-1", "target-2"}},
      {R"({"method":"Inspector.detached","sessionId":"session-1","params":{"reason":"target_closed"}})",
       "giving up page whose target went away: target=target-1 event=Inspector.detached", went,
       {"target-1", "target-2"}},
  };
  for (const auto& c : cases) {
    std::unique_ptr<rir::NativeView> other = start_with_two_pages(60000);
    ASSERT_NE(other, nullptr);
    const int pid = host_->browser_pid();
    script_fake("Fake.ignore", "Runtime.evaluate", {{"sessionId", "session-1"}});
    ASSERT_EQ(view_->evaluate_script("1"), std::nullopt);
    ASSERT_TRUE(view_->awaiting_script());
    veva_log::ScopedLogCapture capture;
    // The event, then the answer that ends the call: the reader has taken
    // the event by the time the call returns.
    ASSERT_TRUE(std::holds_alternative<json>(fake_send({c.event, R"({"id":$ID,"result":{}})"}))) << c.event;
    EXPECT_FALSE(view_->connected()) << c.event;
    EXPECT_TRUE(other->connected()) << c.event;
    EXPECT_TRUE(host_->connected()) << c.event;
    EXPECT_EQ(count(capture, c.log), 1u) << c.event;
    EXPECT_EQ(count(capture, "rir WebView evaluate_script failed: " + c.failure), 1u) << c.event;
    EXPECT_EQ(view_->evaluate_script("2"), c.failure) << c.event;
    EXPECT_EQ(open_targets(), c.targets_left) << c.event;
    ASSERT_EQ(other->evaluate_script("3"), std::nullopt) << c.event;
    EXPECT_TRUE(answered(*other)) << c.event;
    // Said once: the events that follow a crash or a close say nothing more.
    ASSERT_TRUE(std::holds_alternative<json>(fake_send({c.event, R"({"id":$ID,"result":{}})"})));
    EXPECT_EQ(capture.messages("rir::webview").size(), 2u) << c.event;
    EXPECT_FALSE(reaped(pid));
    other.reset();
  }
}

// Every page silent at once: each has a script out that it does not answer,
// and nothing more is sent (an editor's poll waits for its page). When the
// browser says nothing else meanwhile, it is the browser that is silent: it
// is stopped and reaped. When it answers a command outside the pages
// meanwhile, it is the pages: each is given up alone and the browser stays.
TEST_F(FakeBrowserTest, EveryPageSilentAtOnceIsTheBrowsersSilenceUnlessTheBrowserStillAnswers) {
  for (const bool browser_answers : {false, true}) {
    std::unique_ptr<rir::NativeView> other = start_with_two_pages(1000);
    ASSERT_NE(other, nullptr);
    const int pid = host_->browser_pid();
    script_fake("Fake.ignore", "Runtime.evaluate");
    veva_log::ScopedLogCapture capture;
    ASSERT_EQ(view_->evaluate_script("1"), std::nullopt);
    ASSERT_EQ(other->evaluate_script("2"), std::nullopt);
    const auto give_up = Clock::now() + std::chrono::seconds(20);
    while ((view_->connected() || other->connected()) && Clock::now() < give_up) {
      if (browser_answers) {
        EXPECT_TRUE(std::holds_alternative<json>(host_->devtools_call("Browser.getVersion", json::object())));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_FALSE(view_->connected());
    EXPECT_FALSE(other->connected());
    const std::size_t stopped = count(capture, "stopping browser that did not answer a command: "
                                               "method=Runtime.evaluate command_timeout_ms=1000");
    const std::size_t pages_given_up =
        count(capture, "giving up page that did not answer a command: method=Runtime.evaluate target=target-1 "
                       "command_timeout_ms=1000") +
        count(capture, "giving up page that did not answer a command: method=Runtime.evaluate target=target-2 "
                       "command_timeout_ms=1000");
    if (browser_answers) {
      EXPECT_TRUE(host_->connected());
      EXPECT_FALSE(reaped(pid));
      EXPECT_EQ(stopped, 0u);
      EXPECT_EQ(pages_given_up, 2u);
    } else {
      EXPECT_FALSE(host_->connected());
      EXPECT_TRUE(platform::testing::eventually([&] { return reaped(pid); }));
      EXPECT_EQ(stopped, 1u);
      EXPECT_EQ(pages_given_up, 0u);
    }
    other.reset();
  }
}

// The host process is paused (held here: its reader reads nothing) while
// the browser goes on answering. An answer that waits unread for longer
// than the command time-out is not silence: a script sent meanwhile goes
// out, and once the reader reads again the answers are taken and nothing
// is given up.
TEST_F(FakeBrowserTest, AnAnswerWaitingUnreadWhileTheReaderIsHeldIsNotSilence) {
  std::unique_ptr<rir::NativeView> other = start_with_two_pages(1000);
  ASSERT_NE(other, nullptr);
  const int pid = host_->browser_pid();
  veva_log::ScopedLogCapture capture;
  {
    rir::ScopedReaderHold hold;
    // The reader stops at its next look at the pipe with something waiting.
    // One still reading what came before (on a loaded machine) takes the
    // answers on its way; the scripts then go out again until an answer
    // waits for it.
    for (int round = 0; round < 10 && hold.held() == 0; ++round) {
      ASSERT_EQ(view_->evaluate_script("1"), std::nullopt);
      ASSERT_EQ(other->evaluate_script("2"), std::nullopt);
      platform::testing::eventually(
          [&] { return hold.held() == 1 || (!view_->awaiting_script() && !other->awaiting_script()); });
    }
    ASSERT_EQ(hold.held(), 1);
    // Paused for longer than the time-out: the answers wait in the pipe.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_TRUE(view_->awaiting_script() || other->awaiting_script());
    EXPECT_EQ(view_->evaluate_script("3"), std::nullopt);
    EXPECT_EQ(other->evaluate_script("4"), std::nullopt);
  }
  EXPECT_TRUE(answered(*view_));
  EXPECT_TRUE(answered(*other));
  EXPECT_TRUE(view_->connected());
  EXPECT_TRUE(other->connected());
  EXPECT_TRUE(host_->connected());
  EXPECT_FALSE(reaped(pid));
  EXPECT_EQ(capture.messages("rir::webview"), std::vector<std::string>{});
}

// A page slower than the scripts sent to it (each takes 50 ms, one goes out
// every 33 ms, so the queue and the wait for the latest answer grow past
// the command time-out) keeps answering, and so is never silent: its
// scripts wait on a queue the sender built, not on a page that hangs.
TEST_F(FakeBrowserTest, APageThatKeepsAnsweringASlowQueueIsNeverSilent) {
  start(1000);
  build();
  script_fake("Fake.pace", "Runtime.evaluate", {{"ms", 50}});
  veva_log::ScopedLogCapture capture;
  ASSERT_NO_FATAL_FAILURE(send_scripts_for(std::chrono::seconds(3), std::chrono::milliseconds(33)));
  EXPECT_TRUE(view_->connected());
  EXPECT_TRUE(host_->connected());
  // The queue drains; nothing failed on the way.
  EXPECT_TRUE(platform::testing::eventually([&] { return !view_->awaiting_script(); }, std::chrono::seconds(20)));
  EXPECT_EQ(capture.messages("rir::webview"), std::vector<std::string>{});
}

// The browser gets its pipe on fds 3 and 4 and the standard streams, and no
// other descriptor of the host process, even one opened without
// close-on-exec.
TEST_F(FakeBrowserTest, TheBrowserInheritsOnlyItsPipe) {
  const fs::path stray_path = folder_ / "stray-descriptor";
  const int stray = ::open(stray_path.c_str(), O_RDWR | O_CREAT, 0600);  // no O_CLOEXEC, on purpose
  ASSERT_GE(stray, 0);
  start();
  std::set<int> numbers;
  std::vector<std::string> targets;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(host_->browser_pid()) + "/fd")) {
    numbers.insert(std::stoi(entry.path().filename().string()));
    std::error_code ignored;
    targets.push_back(fs::read_symlink(entry.path(), ignored).string());
  }
  ::close(stray);
  EXPECT_EQ(numbers, (std::set<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(std::count(targets.begin(), targets.end(), stray_path.string()), 0);
}

}  // namespace
