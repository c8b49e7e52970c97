/*
 * Tests ChromiumHost against a real Chromium, started fresh in a per-test data folder, with the
 * host's calls dispatched onto a GuiQueue that each test pumps itself. One test checks how
 * page_address maps custom-scheme URLs to localhost subdomains. The others build a NativeView
 * straight from WebViewAttributes and check three things: scheme handlers serve the page and
 * intercept its fetches, document scripts run before inline HTML, and bounds set on the view reach
 * the page. The page answers through the page_message_handler, whose messages the tests collect.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "gui_queue.hpp"
#include "rir/chromium_host.hpp"
#include "rir/initialization.hpp"
#include "rir/zip_assets.hpp"
#include "rir_test_site.hpp"
#include "strict_json/strict_json.hpp"

namespace {

namespace fs = std::filesystem;

class ChromiumHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("rir-browser-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    rir::ChromiumOptions options;
    options.data_folder = folder_.string();
    // The host hands its calls to queue_, where they run only while the test pumps it, so handlers
    // that touch the test's locals run on the test thread.
    options.dispatcher = [this](std::function<void()> call) { return queue_.post(std::move(call)); };
    auto started = rir::ChromiumHost::start(options);
    // A missing browser is a failure, never a skip.
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<rir::ChromiumHost>>(started))
        << "Chromium could not be started: " << std::get<std::string>(started);
    host_ = std::get<std::shared_ptr<rir::ChromiumHost>>(started);
  }
  void TearDown() override {
    // The view is released before the host, and then the folder is removed.
    view_.reset();
    host_.reset();
    fs::remove_all(folder_);
  }

  rir_test::GuiQueue queue_;
  fs::path folder_;
  std::shared_ptr<rir::ChromiumHost> host_;
  std::unique_ptr<rir::NativeView> view_;
};

TEST(ChromiumAddress, CustomSchemesMapToLocalhostSubdomains) {
  // The scheme becomes an http subdomain of localhost, a bare authority gains the / path, path and
  // query are kept, and other addresses pass through unchanged.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"rir-plugin://localhost/", "http://rir-plugin.localhost/"},
      {"rir-plugin://localhost", "http://rir-plugin.localhost/"},
      {"rir-plugin://localhost/hw/a.png?x=1", "http://rir-plugin.localhost/hw/a.png?x=1"},
      {"http://example.test/", "http://example.test/"},
      {"about:blank", "about:blank"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(rir::ChromiumHost::page_address(in), out) << in;
}

TEST_F(ChromiumHostTest, ServesSchemesRunsScriptsAndPostsMessages) {
  auto site = std::get<rir::ZipAssets>(rir::ZipAssets::open(rir_test_site()));
  rir::WebViewAttributes attributes;
  attributes.url = "rir-plugin://localhost/";
  attributes.add_scheme("rir-plugin", [site](const rir::HttpRequest& request, rir::Responder responder) {
    rir::serve_zip_asset(site, request, responder);
  });
  std::vector<std::string> channel_requests;
  // Records method, path and the X-Channel-Data-Id header, or - when it is absent, so the test can
  // check both the preflight and the fetch that follows it.
  attributes.add_scheme("rir-channel", [&](const rir::HttpRequest& request, rir::Responder responder) {
    channel_requests.push_back(request.method + " " + std::string(request.path()) + " " +
                               std::string(request.header("X-Channel-Data-Id").value_or("-")));
    if (request.method == "OPTIONS") {
      // An empty, permissive CORS answer lets the browser go on to send the cross-origin GET with
      // its custom header.
      responder.respond({200,
                         {{"Access-Control-Allow-Origin", "*"},
                          {"Access-Control-Allow-Methods", "GET, POST, OPTIONS"},
                          {"Access-Control-Allow-Headers", "*"},
                          {"Content-Length", "0"}},
                         {}});
      return;
    }
    responder.respond({200, {{"Content-Type", "application/json"}, {"Access-Control-Allow-Origin", "*"}}, "{\"big\":1}"});
  });
  std::vector<std::string> messages;
  attributes.page_message_handler = [&](rir::HttpRequest request) { messages.push_back(request.body); };
  attributes.document_scripts.push_back({rir::initialization_script(false), true});

  auto built = host_->build(std::move(attributes), 0);
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<rir::NativeView>>(built)) << std::get<std::string>(built);
  view_ = std::move(std::get<std::unique_ptr<rir::NativeView>>(built));

  // Wait for the page to load, then ask it what it saw.
  const std::string probe = R"js(
    (function probe() {
      var frame = document.getElementById('child');
      if (document.readyState !== 'complete' || !frame || !frame.contentWindow || !frame.contentWindow.document ||
          frame.contentWindow.document.readyState !== 'complete') { setTimeout(probe, 20); return; }
      window.ipc.postMessage(JSON.stringify({
        sawRuntime: window.__pageSawRuntime, app: window.__appLoaded === true,
        frame: frame.contentWindow.__frameSawRuntime, ua: navigator.userAgent.indexOf('Windows') !== -1 }));
      window.__RIR_INTERNALS__.fetchChannelData('x', {'X-Channel-Data-Id': '1'}).then(
        function (r) { window.ipc.postMessage(JSON.stringify({fetched: r})); },
        function (e) { window.ipc.postMessage(JSON.stringify({fetchError: String(e)})); });
    })();
  )js";
  // A script evaluated before the first document commits is lost with the
  // blank page: ask again until the test page answers.
  for (int attempt = 0; attempt < 100 && messages.empty(); ++attempt) {
    EXPECT_EQ(view_->evaluate_script("if (location.host === 'rir-plugin.localhost' && !window.__asked) {"
                                     " window.__asked = true;" + probe + "}"),
              std::nullopt);
    queue_.pump_until([&] { return !messages.empty(); }, std::chrono::milliseconds(200));
  }
  // Waits, with GuiQueue's default limit, for the fetch result as well.
  ASSERT_TRUE(queue_.pump_until([&] { return messages.size() >= 2; })) << "messages: " << messages.size();
  EXPECT_EQ(messages[0], R"({"sawRuntime":true,"app":true,"frame":"undefined","ua":true})");
  EXPECT_EQ(messages[1], R"({"fetched":{"big":1}})");
  // The cross-origin fetch with its custom header was preflighted, and the
  // preflight was intercepted like any other request.
  EXPECT_EQ(channel_requests, (std::vector<std::string>{"OPTIONS /fetch -", "GET /fetch 1"}));
}

TEST_F(ChromiumHostTest, InlineHtmlRunsWithTheDocumentScripts) {
  rir::WebViewAttributes attributes;
  // The page reports whether the document script had already set window.__early when its own
  // script ran, together with the origin of inline HTML.
  attributes.html = "<!doctype html><script>window.ipc.postMessage(JSON.stringify({early: window.__early === 1,"
                    " origin: location.origin}));</script>";
  std::vector<std::string> messages;
  attributes.page_message_handler = [&](rir::HttpRequest request) { messages.push_back(request.body); };
  attributes.document_scripts.push_back({"window.__early = 1;", true});
  auto built = host_->build(std::move(attributes), 0);
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<rir::NativeView>>(built)) << std::get<std::string>(built);
  view_ = std::move(std::get<std::unique_ptr<rir::NativeView>>(built));
  ASSERT_TRUE(queue_.pump_until([&] { return !messages.empty(); }));
  EXPECT_EQ(messages[0], R"({"early":true,"origin":"http://rir-inline-html.localhost"})");
}

TEST_F(ChromiumHostTest, ViewOperationsReachThePage) {
  rir::WebViewAttributes attributes;
  attributes.html = "<!doctype html><p>sized</p>";
  std::vector<std::string> messages;
  attributes.page_message_handler = [&](rir::HttpRequest request) { messages.push_back(request.body); };
  auto built = host_->build(std::move(attributes), 0);
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<rir::NativeView>>(built)) << std::get<std::string>(built);
  view_ = std::move(std::get<std::unique_ptr<rir::NativeView>>(built));
  // The page's innerWidth by innerHeight must then read 640x360; the probe loop below retries, as
  // above, until the inline page answers.
  EXPECT_EQ(view_->set_bounds(rir::Rect{{rir::Unit::Physical, 0, 0}, {rir::Unit::Physical, 640, 360}}), std::nullopt);
  EXPECT_EQ(view_->set_visible(true), std::nullopt);
  EXPECT_EQ(view_->focus_parent(), std::nullopt);
  for (int attempt = 0; attempt < 100 && messages.empty(); ++attempt) {
    EXPECT_EQ(view_->evaluate_script("if (location.host === 'rir-inline-html.localhost' && !window.__asked) {"
                                     " window.__asked = true;"
                                     " window.ipc.postMessage(innerWidth + 'x' + innerHeight); }"),
              std::nullopt);
    queue_.pump_until([&] { return !messages.empty(); }, std::chrono::milliseconds(200));
  }
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages[0], "640x360");
}

}  // namespace
