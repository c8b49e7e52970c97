/*
 * Tests ZipAssets, which answers custom-scheme requests from the entries of a Zip archive, and
 * ZipArchive, which refuses malformed archives. Entries are found by the URI path after the scheme
 * and host, with query and fragment ignored and leading slashes collapsed; an empty path serves
 * index.html. Names are matched literally: "a%20b.txt" is found and "a b.txt" is not. Every
 * response carries CORS headers and no Content-Length; errors come back as 404 or 500 with a
 * plain-text body, and OPTIONS gets a preflight answer without any lookup.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rir/zip_assets.hpp"
#include "rir_test_site.hpp"
#include "rir/testing/zip_builder.hpp"

namespace {

using rir::HttpResponse;
using rir_test::make_zip;
using rir_test::ZipFixtureEntry;

// Builds 4000 numbered lines, 38,890 bytes in total (70 + 720 + 8,100 + 30,000 for the one- to
// four-digit numbers), so a served body is far longer than the short samples.
std::string big_text() {
  std::string text;
  for (int i = 0; i < 4000; ++i) text += "line " + std::to_string(i) + "\n";
  return text;
}

// Each entry backs one case in ServesEntriesByPath. bad_crc gives data that fails its checksum. A
// claimed_size of 0x7FFFFFFF is above the 64 MiB limit named in the expected error, and a claimed
// 9 bytes for the 5-byte "short" makes the read fail.
std::vector<std::uint8_t> fixture_archive() {
  return make_zip({
      {"index.html", "<html>home</html>", 8},
      {"_next/static/chunks/1gte93qtne_0l.js", "console.log(1)", 8},
      {"hw/", "", 0},
      {"hw/knob.svg", "<svg/>", 0},
      {"a%20b.txt", "escaped", 0},
      {"rigs/quillon.qrig", "rig", 8},
      {"big.txt", big_text(), 8},
      {"empty.css", "", 8},
      {"weird.bin", "data", 12},
      {"broken.css", "body{}", 8, /*bad_crc=*/true},
      {"liar.txt", "short", 0, false, /*claimed_size=*/0x7FFFFFFF},
      {"stored_liar.txt", "short", 8, false, /*claimed_size=*/9},
  });
}

// The request carries empty headers and body. answered shows the responder was called before
// serve_zip_asset returned, so the tests rely on a synchronous answer.
HttpResponse serve(const rir::ZipAssets& assets, const std::string& method, const std::string& uri) {
  HttpResponse out;
  bool answered = false;
  rir::serve_zip_asset(assets, rir::HttpRequest{method, uri, {}, {}}, rir::Responder([&](HttpResponse r) {
                         out = std::move(r);
                         answered = true;
                       }));
  EXPECT_TRUE(answered);
  return out;
}

std::string header(const HttpResponse& r, const std::string& name) {
  for (const auto& [k, v] : r.headers) {
    if (k == name) return v;
  }
  return "<none>";
}

class ZipAssetsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bytes_ = fixture_archive();
    auto opened = rir::ZipAssets::open(bytes_);
    // open() yields either the assets or an error string, which the assertion prints when opening
    // fails.
    ASSERT_TRUE(std::holds_alternative<rir::ZipAssets>(opened)) << std::get<std::string>(opened);
    assets_ = std::get<rir::ZipAssets>(std::move(opened));
  }
  std::vector<std::uint8_t> bytes_;
  rir::ZipAssets assets_;
};

// type is the expected Content-Type value and body the exact expected body.
struct ServeCase {
  std::string method;
  std::string uri;
  int status;
  std::string type;
  std::string body;
};

TEST_F(ZipAssetsTest, ServesEntriesByPath) {
  // The cases show that POST and HEAD are served like GET, that the "hw/" directory entry is
  // served as an empty octet-stream, and that "//" is not treated as the root.
  const std::vector<ServeCase> cases = {
      {"GET", "rir-plugin://localhost/", 200, "text/html", "<html>home</html>"},
      {"GET", "rir-plugin://localhost", 200, "text/html", "<html>home</html>"},
      {"GET", "http://rir-plugin.localhost/index.html", 200, "text/html", "<html>home</html>"},
      {"GET", "rir-plugin://localhost/_next/static/chunks/1gte93qtne_0l.js?v=3#top", 200, "text/javascript",
       "console.log(1)"},
      {"POST", "rir-plugin://localhost//hw/knob.svg", 200, "image/svg+xml", "<svg/>"},
      {"HEAD", "rir-plugin://localhost/hw/", 200, "application/octet-stream", ""},
      {"GET", "rir-plugin://localhost/a%20b.txt", 200, "text/plain", "escaped"},
      {"GET", "rir-plugin://localhost/rigs/quillon.qrig", 200, "application/octet-stream", "rig"},
      {"GET", "rir-plugin://localhost/big.txt", 200, "text/plain", big_text()},
      {"GET", "rir-plugin://localhost/empty.css", 200, "text/css", ""},
      {"GET", "rir-plugin://localhost/a b.txt", 404, "text/plain", "Not Found"},
      {"GET", "rir-plugin://localhost/missing.png", 404, "text/plain", "Not Found"},
      {"GET", "rir-plugin://localhost//", 404, "text/plain", "Not Found"},
      {"GET", "rir-plugin://localhost/weird.bin", 500, "text/plain",
       "Internal Server Error: unsupported Zip archive: compression method not supported"},
      {"GET", "rir-plugin://localhost/broken.css", 500, "text/plain", "Internal Server Error: Failed to read ZIP file"},
      {"GET", "rir-plugin://localhost/liar.txt", 500, "text/plain",
       "Internal Server Error: unsupported Zip archive: entry larger than 64 MiB"},
      {"GET", "rir-plugin://localhost/stored_liar.txt", 500, "text/plain",
       "Internal Server Error: Failed to read ZIP file"},
  };
  // Success or failure, every response must carry Access-Control-Allow-Origin "*" and never
  // Content-Length.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.uri);
    const HttpResponse r = serve(assets_, c.method, c.uri);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(header(r, "Content-Type"), c.type);
    EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(header(r, "Content-Length"), "<none>");
    EXPECT_EQ(r.body, c.body);
  }
}

TEST_F(ZipAssetsTest, SuccessAndErrorHeadersInOrder) {
  const HttpResponse ok = serve(assets_, "GET", "rir-plugin://localhost/");
  // The order is checked exactly: success adds Allow-Methods and Allow-Headers after the origin,
  // while the 404 has only a content type and the origin.
  const rir::HeaderList expected_ok = {{"Content-Type", "text/html"},
                                       {"Access-Control-Allow-Origin", "*"},
                                       {"Access-Control-Allow-Methods", "GET, POST, OPTIONS"},
                                       {"Access-Control-Allow-Headers", "*"}};
  EXPECT_EQ(ok.headers, expected_ok);
  const HttpResponse missing = serve(assets_, "GET", "rir-plugin://localhost/nope");
  const rir::HeaderList expected_missing = {{"Content-Type", "text/plain"}, {"Access-Control-Allow-Origin", "*"}};
  EXPECT_EQ(missing.headers, expected_missing);
}

TEST_F(ZipAssetsTest, OptionsGetsPreflightWhateverThePath) {
  // The path points to no entry, yet the answer is 200 with the three CORS headers, no
  // Content-Type and an empty body.
  const HttpResponse r = serve(assets_, "OPTIONS", "rir-plugin://localhost/missing.png");
  EXPECT_EQ(r.status, 200);
  const rir::HeaderList expected = {{"Access-Control-Allow-Origin", "*"},
                                    {"Access-Control-Allow-Methods", "GET, POST, OPTIONS"},
                                    {"Access-Control-Allow-Headers", "*"}};
  EXPECT_EQ(r.headers, expected);
  EXPECT_EQ(r.body, "");
}

TEST(ZipAssets, BackslashNamesServeForwardSlashPaths) {
  // A name stored with backslashes is reached by the forward-slash path, and its .png extension
  // gives image/png.
  const auto bytes = make_zip({{"hw\\amp\\face.png", "png!", 0}});
  auto assets = std::get<rir::ZipAssets>(rir::ZipAssets::open(bytes));
  const HttpResponse r = serve(assets, "GET", "rir-plugin://localhost/hw/amp/face.png");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(header(r, "Content-Type"), "image/png");
  EXPECT_EQ(r.body, "png!");
}

TEST(ZipAssets, LaterDuplicateNameWins) {
  // Two entries share a name; the later one replaces the earlier.
  const auto bytes = make_zip({{"index.html", "first", 0}, {"index.html", "second", 8}});
  auto assets = std::get<rir::ZipAssets>(rir::ZipAssets::open(bytes));
  EXPECT_EQ(serve(assets, "GET", "x://localhost/").body, "second");
}

TEST(ZipAssets, EmptyArchiveAnswersNotFound) {
  // An archive with no entries still opens; the root then answers 404 because index.html is
  // absent.
  const auto bytes = make_zip({});
  auto assets = std::get<rir::ZipAssets>(rir::ZipAssets::open(bytes));
  EXPECT_EQ(serve(assets, "GET", "x://localhost/").status, 404);
}

TEST(ZipArchive, RefusesWhatIsNotAnArchive) {
  // The empty input is shorter than the 22-byte end record and fails at once; the 32-character
  // text is long enough, so the signature search runs and fails instead.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "invalid Zip archive: too short for an end record"},
      {"this is not a zip archive at all", "invalid Zip archive: could not find the end of central directory record"},
  };
  for (const auto& [text, message] : cases) {
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    auto opened = rir::ZipArchive::open(bytes);
    ASSERT_TRUE(std::holds_alternative<rir::ZipError>(opened));
    EXPECT_EQ(std::get<rir::ZipError>(opened).message, message);
  }
}

TEST(ZipArchive, CentralDirectoryOutOfRangeIsRefused) {
  auto bytes = make_zip({{"a.txt", "a", 0}});
  // Point the central directory past the end record.
  const std::size_t end = bytes.size() - 22;
  bytes[end + 16] = 0xF0;
  bytes[end + 17] = 0xFF;
  auto opened = rir::ZipArchive::open(bytes);
  ASSERT_TRUE(std::holds_alternative<rir::ZipError>(opened));
  EXPECT_EQ(std::get<rir::ZipError>(opened).message, "invalid Zip archive: central directory out of range");
}

TEST(ZipArchive, EntryCountLargerThanDirectoryIsRefusedWithoutHugeReserve) {
  auto bytes = make_zip({{"a.txt", "a", 0}});
  const std::size_t end = bytes.size() - 22;
  // Bytes 8–9 and 10–11 are the end record's entry counts (this disk, total). Both become 0xFFFE =
  // 65534 while the directory holds one entry, and reading runs out of directory bytes.
  bytes[end + 8] = bytes[end + 10] = 0xFE;
  bytes[end + 9] = bytes[end + 11] = 0xFF;
  auto opened = rir::ZipArchive::open(bytes);
  ASSERT_TRUE(std::holds_alternative<rir::ZipError>(opened));
  EXPECT_EQ(std::get<rir::ZipError>(opened).message, "invalid Zip archive: truncated central directory");
}

TEST(ZipArchive, BuildTimeArchiveIsReadable) {
  // rir_test_site() supplies an archive made at build time; the test checks that its index page
  // and a script chunk can be served.
  auto opened = rir::ZipAssets::open(rir_test_site());
  ASSERT_TRUE(std::holds_alternative<rir::ZipAssets>(opened)) << std::get<std::string>(opened);
  const auto& assets = std::get<rir::ZipAssets>(opened);
  const HttpResponse index = serve(assets, "GET", "rir-plugin://localhost/");
  EXPECT_EQ(index.status, 200);
  EXPECT_NE(index.body.find("<title>rir test page</title>"), std::string::npos);
  const HttpResponse js = serve(assets, "GET", "rir-plugin://localhost/_next/static/chunks/app.js");
  EXPECT_EQ(js.body, "window.__appLoaded = true;\n");
}

}  // namespace
