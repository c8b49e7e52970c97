// The whole bridge in a real headless Chromium: builder, archive scheme,
// page runtime, command dispatch and channels, driven from the page.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "pellamy_run_loop/posix.hpp"
#include "pellamy_run_loop/run_loop.hpp"
#include "rir/builder.hpp"
#include "rir/channel.hpp"
#include "rir/channel_data.hpp"
#include "rir/chromium_host.hpp"
#include "rir/dispatch.hpp"
#include "rir_test_site.hpp"
#include "strict_json/strict_json.hpp"
#include "veva_log/sink.hpp"

namespace {

namespace fs = std::filesystem;
using rir::CommandOutcome;
using rir::CommandResult;
using rir::Json;

// Shared between a test and its GatedTask: poll stores the waker here while the gate is closed,
// the test sets open and wakes it, and finished shows that the task has been destroyed.
struct Gate {
  std::optional<pellamy_run_loop::Waker> waker;
  bool open = false;
  bool finished = false;
};

// Keeps a command pending: poll returns nothing, and keeps the latest waker, until the gate is
// open, then finishes with the text released.
class GatedTask : public rir::CommandTask {
 public:
  explicit GatedTask(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
  ~GatedTask() override { gate_->finished = true; }
  std::optional<CommandOutcome> poll(const pellamy_run_loop::Waker& waker) override {
    if (!gate_->open) {
      gate_->waker = waker;
      return std::nullopt;
    }
    return CommandOutcome::result(Json("released"));
  }

 private:
  std::shared_ptr<Gate> gate_;
};

// Each test gets a real Chromium on its own data folder, with a page served from the test site
// archive and four commands registered; SetUp returns only after the page has reported that it
// loaded.
class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto loop = pellamy_run_loop::RunLoop::init();
    ASSERT_TRUE(loop.has_value());
    loop_ = *loop;
    // The process id and the test name keep concurrent runs and separate tests out of each other's
    // folders; whatever an earlier run left there is removed first.
    folder_ = fs::temp_directory_path() / ("rir-bridge-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    rir::ChromiumOptions options;
    options.data_folder = folder_.string();
    auto started = rir::ChromiumHost::start(options);
    // A missing browser is a failure, never a skip.
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<rir::ChromiumHost>>(started))
        << "Chromium could not be started: " << std::get<std::string>(started);
    host_ = std::get<std::shared_ptr<rir::ChromiumHost>>(started);

    registry_ = rir::CommandRegistry::create();
    // Every page report lands in reports_, which page() and wait_for_page watch for new entries.
    registry_->register_command("report", rir::command<Json>({"value"}, [this](Json value) -> CommandResult<Json> {
      reports_.push_back(std::move(value));
      return Json(nullptr);
    }));
    registry_->register_command("echo", rir::command<std::string>({"text"}, [this](std::string text) -> CommandResult<Json> {
      echoed_.push_back(text);
      return Json(text);
    }));
    // Returns a task rather than a result, so the page's call stays unsettled until a test opens
    // the gate; the lambda holds its own reference to gate_.
    registry_->register_command("slow", [gate = gate_](const rir::CommandInvocation&) {
      return std::unique_ptr<rir::CommandTask>(std::make_unique<GatedTask>(gate));
    });
    registry_->register_command(
        "subscribe", rir::command<rir::Channel>({"channel"}, [](rir::Channel channel) -> CommandResult<Json> {
          // Posted from the GUI thread like the product's notifier does:
          // small and large messages interleaved, each with its own copy.
          auto sender = pellamy_run_loop::RunLoop::gui_sender();
          for (int i = 0; i < 6; ++i) {
            // Odd n carries 20000 copies of a letter and even n carries 10, so i = 3 sends 20000
            // 'd' characters; the channel test expects the large ones to leave nothing parked in
            // ChannelDataStore.
            Json message = {{"n", i}, {"text", std::string(i % 2 ? 20000 : 10, static_cast<char>('a' + i))}};
            sender->post(rir::channel_send_task(std::move(message), channel));
          }
          // The sends are only queued on the GUI sender here and go out when the loop is pumped.
          return Json(channel.id());
        }));

    // Mounts the test site archive under the rir-plugin scheme, so the URL given below loads from
    // it.
    auto with_archive = rir::WebViewBuilder::with_zip_archive(rir::WebViewBuilder(rir::WebContext{host_, folder_}),
                                                             "rir-plugin", rir_test_site());
    ASSERT_TRUE(std::holds_alternative<rir::WebViewBuilder>(with_archive));
    auto built = std::move(std::get<rir::WebViewBuilder>(with_archive))
                     .with_command_registry(registry_)
                     .with_url("rir-plugin://localhost/")
                     .build(0);
    ASSERT_TRUE(std::holds_alternative<rir::WebViewOwner>(built)) << std::get<rir::RirError>(built).text();
    owner_.emplace(std::get<rir::WebViewOwner>(std::move(built)));
    wait_for_page();
  }

  void TearDown() override {
    // The view is released before the registry and the host, and one last pump runs whatever that
    // queued before the loop is torn down; leftovers in the folder are ignored.
    owner_.reset();
    registry_.reset();
    host_.reset();
    if (loop_) {
      pump_for(std::chrono::milliseconds(0));
      loop_.reset();
      pellamy_run_loop::RunLoop::deinit();
    }
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  // done is checked before every 10 ms pump, so an already true condition returns at once; false
  // means the limit ran out.
  bool pump_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      pellamy_run_loop::posix::pump(*loop_->platform(), 10);
    }
    return true;
  }
  // A do-while, so even a zero span pumps once.
  void pump_for(std::chrono::milliseconds span) {
    const auto end = std::chrono::steady_clock::now() + span;
    do {
      pellamy_run_loop::posix::pump(*loop_->platform(), 5);
    } while (std::chrono::steady_clock::now() < end);
  }

  // No error from evaluate_script means the script was handed to the view; page code that fails
  // reports through its own catch.
  void run(const std::string& script) { ASSERT_EQ(owner_->handle().evaluate_script(script), std::nullopt); }

  // Runs page code (an async function body) and waits for what it reports.
  Json page(const std::string& body) {
    // Only reports that arrive after this point count; a thrown error is reported as {error: ...},
    // so the test gets an answer instead of waiting out the limit, and a null Json stands for no
    // report.
    const std::size_t before = reports_.size();
    run("(async function () {\n" + body + "\n})().catch(function (e) { window.invoke('report', {value: "
        "{error: String(e)}}); });");
    EXPECT_TRUE(pump_until([&] { return reports_.size() > before; })) << "the page did not report";
    return reports_.size() > before ? reports_[before] : Json();
  }

  void wait_for_page() {
    // Scripts evaluated before the first document commits are lost with the
    // blank page, so ask again until the test page answers.
    const std::string probe =
        "if (location.host === 'rir-plugin.localhost' && document.readyState === 'complete' && "
        "!window.__probed) { window.__probed = true; window.invoke('report', {value: 'loaded'}); }";
    // The probe acts only on the loaded test page and only once per document through
    // window.__probed, so repeated evaluations give a single loaded report; it is resent every 100
    // ms for up to 30 s.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (reports_.empty() && std::chrono::steady_clock::now() < end) {
      run(probe);
      pump_for(std::chrono::milliseconds(100));
    }
    ASSERT_FALSE(reports_.empty()) << "the test page never loaded";
    ASSERT_EQ(reports_[0], Json("loaded"));
    // Cleared so that each test, and each reload, starts counting its reports from zero.
    reports_.clear();
  }

  std::shared_ptr<pellamy_run_loop::RunLoop> loop_;
  fs::path folder_;
  std::shared_ptr<rir::ChromiumHost> host_;
  std::shared_ptr<rir::CommandRegistry> registry_;
  std::optional<rir::WebViewOwner> owner_;
  std::vector<Json> reports_;
  std::vector<std::string> echoed_;
  // Created with the fixture, before SetUp registers the slow command that captures it.
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

// The page waits for its child frame to have loaded frame.html, then checks that the runtime was
// present before the page's own scripts ran and absent inside the frame.
TEST_F(BridgeTest, RuntimeIsThereBeforeThePageScriptsAndNotInFrames) {
  const Json seen = page(R"js(
    var frame = document.getElementById('child');
    while (frame.contentWindow.document.readyState !== 'complete' ||
           frame.contentWindow.location.pathname !== '/frame.html') {
      await new Promise(function (r) { setTimeout(r, 20); });
    }
    await window.invoke('report', {value: {
      runtime: window.__pageSawRuntime, invoke: window.__pageSawInvoke, app: window.__appLoaded === true,
      frameRuntime: frame.contentWindow.__frameSawRuntime,
      frameIpc: typeof frame.contentWindow.ipc,
      channel: typeof window.Channel, fetch: typeof window.__RIR_INTERNALS__.fetchChannelData}});
  )js");
  EXPECT_EQ(seen, Json::parse(R"({"runtime":true,"invoke":true,"app":true,"frameRuntime":"undefined",
                                  "frameIpc":"undefined","channel":"function","fetch":"function"})"));
}

// All 200 calls are in flight at once: each value must equal its own index's text, and no callback
// may be left in internals.invoke afterwards.
TEST_F(BridgeTest, TwoHundredConcurrentCallsPairUp) {
  const Json result = page(R"js(
    var calls = [];
    for (var i = 0; i < 200; i += 1) calls.push(window.invoke('echo', {text: 'm' + i}));
    var values = await Promise.all(calls);
    var wrong = values.filter(function (v, i) { return v !== 'm' + i; }).length;
    var left = Object.keys(window.__RIR_INTERNALS__.invoke).length;
    await window.invoke('report', {value: {count: values.length, wrong: wrong, left: left}});
  )js");
  EXPECT_EQ(result, Json::parse(R"({"count":200,"wrong":0,"left":0})"));
  EXPECT_EQ(echoed_.size(), 200u);
}

TEST_F(BridgeTest, AwkwardTextSurvivesBothWays) {
  // Quotes, a backslash, a closing script tag, the two Unicode line separators, multibyte letters
  // and a character outside the BMP; the page writes that character as a surrogate pair, and
  // echoed_ checks what arrived on the C++ side.
  const std::string text = "q\"'\\ </script><script>alert(1)</script> \u2028\u2029 \u00e9\u20ac\U0001F600 \t\n";
  const Json result = page(R"js(
    var text = 'q"\'\\ </script><script>alert(1)</script> \u2028\u2029 \u00e9\u20ac\ud83d\ude00 \t\n';
    var back = await window.invoke('echo', {text: text});
    await window.invoke('report', {value: back === text});
  )js");
  EXPECT_EQ(result, Json(true));
  ASSERT_EQ(echoed_.size(), 1u);
  EXPECT_EQ(echoed_[0], text);
}

TEST_F(BridgeTest, ChannelDeliversSmallAndLargeMessagesInOrderOnce) {
  const Json result = page(R"js(
    var got = [];
    var channel = new window.Channel(function (m) { got.push(m.n + ':' + m.text.length); });
    await window.invoke('subscribe', {channel: channel.toIPC()});
    var deadline = Date.now() + 20000;
    while (got.length < 6 && Date.now() < deadline) await new Promise(function (r) { setTimeout(r, 20); });
    // Anything delivered twice would show up by now.
    await new Promise(function (r) { setTimeout(r, 300); });
    await window.invoke('report', {value: got});
  )js");
  // Each entry is n:length, so order, size and single delivery are checked in one comparison.
  EXPECT_EQ(result, Json::parse(R"(["0:10","1:20000","2:10","3:20000","4:10","5:20000"])"));
  // Every large message was fetched: nothing is left parked.
  EXPECT_EQ(rir::ChannelDataStore::instance().size(), 0u);
}

TEST_F(BridgeTest, MalformedMessagesAreLoggedAndTheNextCallWorks) {
  veva_log::ScopedLogCapture capture;
  // The bad messages are not JSON, a non-integer callback and a duplicate key, and each must log
  // exactly one rir::command message.
  const Json result = page(R"js(
    window.ipc.postMessage('not json');
    window.ipc.postMessage('{"cmd":"echo","callback":1.5,"error":2}');
    window.ipc.postMessage('{"cmd":"echo","callback":1,"error":2,"callback":3}');
    var back = await window.invoke('echo', {text: 'fine'});
    await window.invoke('report', {value: back});
  )js");
  EXPECT_EQ(result, Json("fine"));
  EXPECT_EQ(capture.messages("rir::command").size(), 3u);
}

TEST_F(BridgeTest, ViewDestroyedInTheMiddleOfACall) {
  // The page only reports after slow settles, so any report here would mean a destroyed view was
  // still reached.
  run("window.invoke('slow', {}).then(function () { window.invoke('report', {value: 'settled'}); });");
  ASSERT_TRUE(pump_until([&] { return gate_->waker.has_value(); }));
  // The view is destroyed while slow's task waits; opening the gate and waking it afterwards lets
  // the task finish into a view that no longer exists.
  owner_.reset();
  gate_->open = true;
  gate_->waker->wake();
  ASSERT_TRUE(pump_until([&] { return gate_->finished; }));
  pump_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(reports_.empty());
  EXPECT_FALSE(registry_->webview()->is_alive());
}

// A reloaded page hands out its ids again from 0. Whatever the old page
// subscribed must go quiet, or its messages (and end markers) would land on
// what the new page registered under the same ids.
TEST_F(BridgeTest, AReloadCutsTheOldPagesChannelsOff) {
  std::vector<rir::Channel> held;
  // Kept outside held, so the document start handler's clear leaves it as a sender the old page no
  // longer owns.
  std::optional<rir::Channel> straggler;  // a copy still in flight at the reload
  int documents = 0;
  registry_->register_command("hold", rir::command<rir::Channel>({"channel"}, [&](rir::Channel channel) -> CommandResult<Json> {
    held.push_back(std::move(channel));
    return Json(held.back().id());
  }));
  // As the editor does: the old page's channels are let go.
  registry_->set_document_start_handler([&] {
    ++documents;
    held.clear();
  });
  // Sends to every held channel while pumping, like a poll timer.
  auto ticking_page = [&](const std::string& body) {
    const std::size_t before = reports_.size();
    run("(async function () {\n" + body + "\n})().catch(function (e) { window.invoke('report', {value: "
        "{error: String(e)}}); });");
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (reports_.size() == before && std::chrono::steady_clock::now() < end) {
      for (const auto& channel : held) (void)channel.send(Json("tick"));
      if (straggler) (void)straggler->send(Json("late"));
      pump_for(std::chrono::milliseconds(20));
    }
    EXPECT_GT(reports_.size(), before) << "the page did not report";
    return reports_.size() > before ? reports_[before] : Json();
  };

  const Json old_page = ticking_page(R"js(
    var got = 0;
    var channel = new window.Channel(function () { got += 1; });
    var id = await window.invoke('hold', {channel: channel.toIPC()});
    while (got < 3) await new Promise(function (r) { setTimeout(r, 20); });
    await window.invoke('report', {value: id});
  )js");
  ASSERT_TRUE(old_page.is_number_unsigned());
  ASSERT_EQ(held.size(), 1u);
  // The copy is taken before the reload, while the old page's channel is still held.
  straggler.emplace(held.front());

  reports_.clear();
  run("location.reload();");
  // The reload must fire the document start handler exactly once, and that clears held.
  wait_for_page();
  EXPECT_EQ(documents, 1);
  EXPECT_TRUE(held.empty());

  // Wraps runCallback so that any late message or end marker reaching the new page's callbacks is
  // recorded as stray.
  const Json new_page = ticking_page(R"js(
    var internals = window.__RIR_INTERNALS__;
    var stray = [];
    var runCallback = internals.runCallback;
    internals.runCallback = function (id, raw) {
      if (raw && (raw.message === 'late' || raw.end)) stray.push(id);
      return runCallback(id, raw);
    };
    var got = 0;
    var channel = new window.Channel(function () { got += 1; });
    var id = await window.invoke('hold', {channel: channel.toIPC()});
    while (got < 5) await new Promise(function (r) { setTimeout(r, 20); });
    await window.invoke('report', {value: {id: id, stray: stray}});
  )js");
  // The new page's channel has the old one's id and hears only its own ticks.
  EXPECT_EQ(new_page, (Json{{"id", old_page}, {"stray", Json::array()}}));
  // After the reload the old channel's copy refuses to send and reports it as closed.
  EXPECT_EQ(straggler->send(Json("late")), rir::ChannelError::from(rir::RirError::closed()));
}

}  // namespace
