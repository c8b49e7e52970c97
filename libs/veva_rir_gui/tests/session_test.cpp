/*
 * Exercises create_webview_session on the fake webview host. The initial size is clamped to the
 * limits, and bounds reach the view in logical units: device size divided by scale, unless sizes
 * are unscaled. Invalid scales are refused, and each setup failure maps to a fixed error text. An
 * archive frontend is served under its scheme, and teardown drops the webview before the web
 * context and releases the command registry. An unreachable local URL is replaced by an HTML error
 * page holding escaped copies of the URL.
 */
#include "veva_rir_gui/session.hpp"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <fstream>
#include <limits>

#include "gui_rig.hpp"
#include "veva_log/sink.hpp"
#include "veva_rir_gui_test_site.hpp"

namespace {

using namespace veva_rir_gui_test;
using veva_log::Level;

constexpr std::string_view kTarget = "veva_rir_gui::session";

class WebViewSessionTest : public GuiRig {};

// Builds a rectangle at the origin in logical units, the form every bounds update in these tests
// takes.
rir::Rect logical(double w, double h) {
  return rir::Rect{rir::Position{rir::Unit::Logical, 0, 0}, rir::Size{rir::Unit::Logical, w, h}};
}

// Uses exact equality on every field, so each expected size must be the exact quotient the session
// computes.
bool same_rect(const rir::Rect& a, const rir::Rect& b) {
  return a.position.unit == b.position.unit && a.position.x == b.position.x && a.position.y == b.position.y &&
         a.size.unit == b.size.unit && a.size.width == b.size.width && a.size.height == b.size.height;
}

TEST_F(WebViewSessionTest, StartsClampedAndScalesItsBounds) {
  veva_log::ScopedLogCapture capture;
  auto c = config();
  c.width = 5000;
  c.height = 100;
  auto created = vrg::create_webview_session(c, rir::CommandRegistry::create());
  ASSERT_TRUE(created);
  auto& session = *created.value();
  EXPECT_TRUE(capture.contains(Level::Debug, kTarget,
                               "creating rir WebView session: plugin_id=com.quillon.tarrow, width=5000, height=100"));
  EXPECT_TRUE(capture.contains(Level::Debug, kTarget, "configuring rir WebView session HTML frontend"));
  ASSERT_TRUE(view().attributes.bounds);
  // The requested 5000x100 was clamped to 2560x720 before the view was built, at scale 1.
  EXPECT_TRUE(same_rect(*view().attributes.bounds, logical(2560, 720)));
  EXPECT_EQ(view().parent, 0x77u);
  EXPECT_TRUE(std::filesystem::is_directory(folder_ / "data"));

  struct Step {
    std::function<vca::Status()> call;
    double logical_width, logical_height;
  };
  ASSERT_TRUE(session.set_size(1320, 860));
  // Trace: 1320x860 at scale 2 is 660x430, 1500x900 at scale 2 is 750x450, and the same 1500x900
  // at scale 1.5 is 1000x600. Each call sends exactly one bounds update.
  const Step steps[] = {
      {[&] { return session.set_scale(2.0); }, 660, 430},
      {[&] { return session.set_size(1500, 900); }, 750, 450},
      {[&] { return session.set_size(1500, 900); }, 750, 450},  // applied again
      {[&] { return session.set_scale(1.5); }, 1000, 600},
  };
  for (const auto& step : steps) {
    view().bounds.clear();
    ASSERT_TRUE(step.call());
    ASSERT_EQ(view().bounds.size(), 1u);
    EXPECT_TRUE(same_rect(view().bounds[0], logical(step.logical_width, step.logical_height)));
  }
  EXPECT_TRUE(capture.contains(Level::Debug, kTarget,
                               "setting rir WebView size: requested_width=1500, requested_height=900, "
                               "applied_width=750, applied_height=450"));
  EXPECT_TRUE(capture.contains(Level::Debug, kTarget, "setting rir WebView scale: scale=1.5"));
}

TEST_F(WebViewSessionTest, UnscaledSizesIgnoreTheScale) {
  auto c = config();
  c.unscaled_sizes = true;
  auto session = std::move(vrg::create_webview_session(c, rir::CommandRegistry::create())).value();
  ASSERT_TRUE(session->set_scale(2.0));
  // With unscaled sizes the bounds keep the device size, 1320x860, even at scale 2.
  EXPECT_TRUE(same_rect(view().bounds.back(), logical(1320, 860)));
}

TEST_F(WebViewSessionTest, InvalidScalesChangeNothing) {
  auto session = std::move(vrg::create_webview_session(config(), rir::CommandRegistry::create())).value();
  ASSERT_TRUE(session->set_scale(1.25));
  view().bounds.clear();
  // Zero, a negative value, the smallest subnormal, NaN and infinity are each refused; the scale
  // stays 1.25 and no bounds are sent.
  for (double bad : {0.0, -2.0, std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::quiet_NaN(),
                     std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(session->set_scale(bad));
    EXPECT_EQ(session->scale(), 1.25);
  }
  EXPECT_TRUE(view().bounds.empty());
}

TEST_F(WebViewSessionTest, FollowsTheSharedSizeWhenThePageResized) {
  auto [size_state, scale] = vrg::GuiSizeState::create(1320, 860, {1100, 720, 2560, 1600});
  auto c = config();
  c.size_state = size_state;
  auto session = std::move(vrg::create_webview_session(c, rir::CommandRegistry::create())).value();
  // The page's resize went to the webview and the size state, not here.
  size_state->set_size({1500, 900});
  // set_scale reads the size from the shared state, so 1500x900 at 1.5 gives 1000x600, and width()
  // reports 1500.
  ASSERT_TRUE(session->set_scale(1.5));
  EXPECT_TRUE(same_rect(view().bounds.back(), logical(1000, 600)));
  EXPECT_EQ(session->width(), 1500u);
}

TEST_F(WebViewSessionTest, FailuresHaveTheirTexts) {
  struct Case {
    const char* name;
    std::function<void(vrg::WebViewSessionConfig&)> arrange;
    std::string error;
  };
  const Case cases[] = {
      {"data folder cannot be made",
       [&](vrg::WebViewSessionConfig& c) {
         // A regular file where a folder is needed makes creating the data directory below it
         // fail.
         std::filesystem::create_directories(folder_);
         std::ofstream(folder_ / "file") << "x";
         c.data_directory_override = folder_ / "file" / "data";
       },
       "failed to create GUI data directory"},
      {"archive is not a ZIP",
       [](vrg::WebViewSessionConfig& c) {
         // Four bytes that do not form a ZIP archive.
         static const std::uint8_t junk[] = {1, 2, 3, 4};
         c.frontend = vrg::ZipArchiveFrontend{"rir-plugin", "rir-plugin://localhost/", junk};
       },
       "failed to serve GUI assets"},
      {"webview cannot be built", [&](vrg::WebViewSessionConfig&) { host_->fail_build = "no"; },
       "failed to build webview"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cfg = config();
    c.arrange(cfg);
    auto registry = rir::CommandRegistry::create();
    auto created = vrg::create_webview_session(cfg, registry);
    ASSERT_FALSE(created);
    // Each cause comes back as its fixed message rather than the underlying error.
    EXPECT_EQ(created.error(), vca::PluginError::message(c.error));
    // A use count of 1 means the failed session kept no reference to the registry.
    EXPECT_EQ(registry.use_count(), 1);  // nothing kept
    // fail_build is cleared after each case, so only the third case fails the build.
    host_->fail_build.reset();
  }
}

TEST_F(WebViewSessionTest, ServesTheArchiveAndTearsDownInOrder) {
  veva_log::ScopedLogCapture capture;
  auto registry = rir::CommandRegistry::create();
  {
    auto session = std::move(vrg::create_webview_session(
                                 config(vrg::ZipArchiveFrontend{"rir-plugin", "rir-plugin://localhost/",
                                                                veva_rir_gui_test_site()}),
                                 registry))
                       .value();
    EXPECT_EQ(view().attributes.url, std::optional<std::string>("rir-plugin://localhost/"));
    auto index = view().request("rir-plugin", "GET", "rir-plugin://localhost/");
    ASSERT_TRUE(index);
    EXPECT_EQ(index->status, 200);
    EXPECT_TRUE(capture.contains(Level::Debug, kTarget,
                                 "configuring rir WebView session zip frontend: url=rir-plugin://localhost/"));
    // The live session holds a reference to the registry.
    EXPECT_GT(registry.use_count(), 1);
    capture.clear();
  }
  EXPECT_FALSE(view().alive);
  EXPECT_EQ(registry.use_count(), 1);
  // The capture was cleared inside the scope, so only the teardown lines remain, with the webview
  // dropped before the web context.
  EXPECT_EQ(capture.messages(kTarget), (std::vector<std::string>{"dropping rir WebView session",
                                                                 "dropping rir WebView session: webview dropped",
                                                                 "dropping rir WebView session: web context dropped"}));
}

TEST_F(WebViewSessionTest, ShowAndHide) {
  auto session = std::move(vrg::create_webview_session(config(), rir::CommandRegistry::create())).value();
  ASSERT_TRUE(session->hide());
  ASSERT_TRUE(session->show());
  // The fake view records each visibility change in call order.
  EXPECT_EQ(view().visibility, (std::vector<bool>{false, true}));
}

#ifdef _WIN32
// The Windows build has no webview back end: a session with no web context
// of its own fails with the editor's unavailability before anything is made
// for it (no data folder) and keeps nothing (the command registry goes back).
TEST_F(WebViewSessionTest, WithoutAWebviewBackEndTheEditorIsNotAvailable) {
  veva_log::ScopedLogCapture capture;
  auto c = config();
  c.web_context_opener = nullptr;
  auto registry = rir::CommandRegistry::create();
  auto created = vrg::create_webview_session(c, registry);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error(), vca::PluginError::message("the editor is not available in this build"));
  EXPECT_EQ(registry.use_count(), 1);
  EXPECT_FALSE(std::filesystem::exists(*c.data_directory_override));
  EXPECT_TRUE(host_->views.empty());
}
#endif

// A loopback port on which nothing listens: bind one, then close it; 0 when
// no socket could be had.
int closed_loopback_port() {
#ifdef _WIN32
  WSADATA data{};
  // On Windows, the socket library has to be started before socket() can be used.
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return 0;
  const SOCKET fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd == INVALID_SOCKET) return 0;
  using Length = int;
#else
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  using Length = socklen_t;
#endif
  // Binding to port 0 on loopback lets the system pick a free port, which getsockname reads back;
  // port stays 0 if either call fails.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    Length length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) port = ntohs(address.sin_port);
  }
#ifdef _WIN32
  ::closesocket(fd);
#else
  ::close(fd);
#endif
  return port;
}

TEST_F(WebViewSessionTest, UnreachableLocalUrlShowsTheErrorPage) {
  const int port = closed_loopback_port();
  ASSERT_NE(port, 0);
  veva_log::ScopedLogCapture capture;
  // The mixed-case host and a query with quotes and HTML-special characters exercise both the
  // lowercasing of the target and the escaping in the page.
  const std::string url = "http://LocalHost:" + std::to_string(port) + "/app?q=\"<&>\"";
  auto session = std::move(vrg::create_webview_session(config(vrg::UrlFrontend{url}), rir::CommandRegistry::create()))
                     .value();
  // A failed probe puts HTML on the view instead of a URL.
  ASSERT_FALSE(view().attributes.url);
  ASSERT_TRUE(view().attributes.html);
  const std::string& page = *view().attributes.html;
  // The target shown is the lowercased host with its port.
  const std::string target = "localhost:" + std::to_string(port);
  EXPECT_NE(page.find("<code>" + target + "</code>"), std::string::npos);
  EXPECT_NE(page.find("<code>500 ms</code>"), std::string::npos);
  // The query appears HTML-escaped in the page text and script-escaped in the url constant,
  // matching escape_html and escape_js_string.
  EXPECT_NE(page.find("&quot;&lt;&amp;&gt;&quot;"), std::string::npos);
  EXPECT_NE(page.find("const url = \"http://LocalHost:" + std::to_string(port) + "/app?q=\\\"\\x3C\\x26\\x3E\\\"\";"),
            std::string::npos);
  // The warning lists an error per address tried: the IPv4 loopback first, then IPv6 after a
  // semicolon.
  const std::string error_prefix =
      "rir WebView URL probe failed: url=" + url + ", target=" + target + ", error=127.0.0.1:" + std::to_string(port) + ": ";
  bool logged = false;
  for (const auto& record : capture.records()) {
    if (record.level == Level::Warn && record.message.rfind(error_prefix, 0) == 0) {
      logged = true;
      EXPECT_NE(record.message.find("; [::1]:" + std::to_string(port) + ": "), std::string::npos) << record.message;
    }
  }
  EXPECT_TRUE(logged);
}

}  // namespace
