/*
 * Checks how gui_data_directory turns a plug-in id into a webview data folder, how probe_url sorts
 * URLs into skipped and failed, and how the HTML and script-string escapers rewrite characters.
 * The id is sanitized first. When both user folders exist, and the sanitized id splits on dots
 * into a non-empty second part and a non-empty remainder, the folder is
 * roaming/second/remainder-joined-by-hyphens/data/webview/id. Otherwise it is
 * temp/id/webview/data.
 */
#include "veva_rir_gui/data_folder.hpp"

#include <gtest/gtest.h>

#include "veva_rir_gui/url_probe.hpp"

namespace {

namespace vrg = veva_rir_gui;

TEST(GuiDataDirectory, FollowsThePluginId) {
  const vrg::DataFolderRoots roots{std::filesystem::path("/roaming"), std::filesystem::path("/local"),
                                   std::filesystem::path("/tmp")};
  struct Case {
    std::string id;
    std::string expected;
  };
  // Trace: "a.b.c.d" splits into a, b, c, d; a is dropped, b becomes a folder, and c and d join as
  // c-d. "com.org." leaves an empty remainder and goes to temp, while "com.org.." joins two empty
  // parts into "-" and stays under roaming. Slashes, backslashes, colons, spaces and non-ASCII
  // bytes each become one underscore before the split. An empty id, "." or ".." gains a leading
  // underscore.
  const Case cases[] = {
      {"com.quillon.tarrow", "/roaming/quillon/tarrow/data/webview/com.quillon.tarrow"},
      {"a.b.c.d", "/roaming/b/c-d/data/webview/a.b.c.d"},
      {"a.b", "/tmp/a.b/webview/data"},
      {"my plugin", "/tmp/my_plugin/webview/data"},
      {"com.qu illon.t\xC3\xA4rrow", "/roaming/qu_illon/t__rrow/data/webview/com.qu_illon.t__rrow"},
      // Hostile ids stay below their folder.
      {"x.../../..", "/tmp/x..._.._../webview/data"},
      {"x.y/../../etc.z", "/roaming/y_/-_--_etc-z/data/webview/x.y_.._.._etc.z"},
      {"x.../x", "/tmp/x..._x/webview/data"},
      {"com..app", "/tmp/com..app/webview/data"},
      {"com.org.", "/tmp/com.org./webview/data"},
      {"com.org..", "/roaming/org/-/data/webview/com.org.."},
      {"com.org...", "/roaming/org/--/data/webview/com.org..."},
      {"com.../etc/passwd.x", "/tmp/com..._etc_passwd.x/webview/data"},
      {"c./.x", "/roaming/_/x/data/webview/c._.x"},
      {"c.org.\\..\\..", "/roaming/org/_--_--/data/webview/c.org._.._.."},
      {"", "/tmp/_/webview/data"},
      {".", "/tmp/_./webview/data"},
      {"..", "/tmp/_../webview/data"},
      {"/abs.olute.id", "/roaming/olute/id/data/webview/_abs.olute.id"},
      {"C:\\evil.org.app", "/roaming/org/app/data/webview/C__evil.org.app"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(vrg::gui_data_directory(c.id, roots).generic_string(), c.expected);
  }
}

// Both user folders are needed: with either one missing, the id goes under temp unsplit.
TEST(GuiDataDirectory, WithoutBothUserFoldersUsesTemp) {
  EXPECT_EQ(vrg::gui_data_directory("com.quillon.tarrow", {std::filesystem::path("/roaming"), std::nullopt, "/tmp"})
                .generic_string(),
            "/tmp/com.quillon.tarrow/webview/data");
  EXPECT_EQ(vrg::gui_data_directory("com.quillon.tarrow", {std::nullopt, std::filesystem::path("/local"), "/tmp"})
                .generic_string(),
            "/tmp/com.quillon.tarrow/webview/data");
}

TEST(UrlProbe, SkipsWhatItDoesNotProbe) {
  for (const char* url : {"file:///C:/page.html", "https://example.com/", "rir-plugin://localhost/", "data:,x"}) {
    SCOPED_TRACE(url);
    EXPECT_TRUE(std::holds_alternative<vrg::ProbeSkipped>(vrg::probe_url(url)));
  }
  auto broken = vrg::probe_url("not a url");
  ASSERT_TRUE(std::holds_alternative<vrg::ProbeFailure>(broken));
  EXPECT_EQ(std::get<vrg::ProbeFailure>(broken).target, "not a url");
  EXPECT_EQ(std::get<vrg::ProbeFailure>(broken).error.rfind("URL parse failed: ", 0), 0u);
}

TEST(Escaping, HtmlAndScriptStrings) {
  EXPECT_EQ(vrg::escape_html("a\"b&c'd<e>f"), "a&quot;b&amp;c&#39;d&lt;e&gt;f");
  // Single quotes and the 0x01 byte pass through the script escaper unchanged, while <, > and &
  // become \x escapes.
  EXPECT_EQ(vrg::escape_js_string("\\\"\n\r\t<>&'\x01\xE2\x80\xA8\xE2\x80\xA9\xC3\xA9"),
            "\\\\\\\"\\n\\r\\t\\x3C\\x3E\\x26'\x01\\u2028\\u2029\xC3\xA9");
}

}  // namespace
