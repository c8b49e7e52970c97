/*
 * Tests conversion between UTF-8 and UTF-16 and the path and environment helpers built on it. The
 * lenient converters turn malformed input into U+FFFD, while the exact converter refuses it.
 * Non-ASCII names must survive paths and the per-user folder lookup. On Windows, values set
 * through the wide API and through set_env_var are also checked to agree.
 */
#include "platform/utf16.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/env.hpp"
#include "platform/paths.hpp"

#ifdef _WIN32
#include <windows.h>

#include "platform/wide.hpp"
#endif

namespace {

// Each case is checked in both directions. The exact converter must also agree with the lenient
// one on valid input, including the largest BMP unit and the largest code point, which needs a
// surrogate pair.
TEST(Utf16, RoundTripsEveryPlane) {
  const struct {
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"", u""},
      {"Logs", u"Logs"},
      {"J\xC3\xB6rg", u"J\u00F6rg"},                        // two-byte form
      {"\xE6\x9D\xB1\xE4\xBA\xAC", u"\u6771\u4EAC"},         // three-byte form
      {"\xF0\x9F\x8E\xB8 amp", u"\U0001F3B8 amp"},           // surrogate pair
      {"\xEF\xBF\xBF\xF4\x8F\xBF\xBF", u"\uFFFF\U0010FFFF"},  // ends of the range
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::utf8_to_utf16(c.utf8), c.utf16) << c.utf8;
    EXPECT_EQ(platform::utf16_to_utf8(c.utf16), c.utf8) << c.utf8;
    EXPECT_EQ(platform::utf16_to_utf8_exact(c.utf16), c.utf8) << c.utf8;
  }
}

TEST(Utf16, BrokenInputBecomesReplacementCharacters) {
  // The bad byte becomes one replacement character and the following 'b' is kept, so decoding
  // resumes right after it.
  EXPECT_EQ(platform::utf8_to_utf16("a\xFF" "b"), u"a\uFFFDb");
  // A truncated multi-byte sequence yields a single U+FFFD, not one per byte.
  EXPECT_EQ(platform::utf8_to_utf16("\xE6\x9D"), u"\uFFFD");  // cut inside a character
  // 0xD83C is a high surrogate with nothing after it; 0xDFB8 is a low surrogate with nothing
  // before it.
  const std::u16string lone_high{u'x', char16_t(0xD83C)};
  const std::u16string lone_low{char16_t(0xDFB8), u'y'};
  // Each lone surrogate becomes the three-byte UTF-8 form of U+FFFD and its neighbour survives.
  // The exact variant returns nullopt instead.
  EXPECT_EQ(platform::utf16_to_utf8(lone_high), "x\xEF\xBF\xBD");
  EXPECT_EQ(platform::utf16_to_utf8(lone_low), "\xEF\xBF\xBDy");
  EXPECT_FALSE(platform::utf16_to_utf8_exact(lone_high).has_value());
  EXPECT_FALSE(platform::utf16_to_utf8_exact(lone_low).has_value());
}

TEST(Utf16, PathsKeepNonAsciiNames) {
  const std::string name = "J\xC3\xB6rg \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x8E\xB8";
  const auto path = platform::path_from_utf8(name) / "Pellamy" / "Logs";
  // Going up two parents must give back the exact UTF-8 bytes, so the native path encoding loses
  // nothing from the name.
  EXPECT_EQ(platform::path_to_utf8(path.parent_path().parent_path()), name);
  EXPECT_EQ(platform::path_to_utf8(path.filename()), "Logs");
}

// A per-user folder under a non-ASCII user name: the folder made from the
// variable is the one the OS sees, and a file written there is found again by
// its UTF-16 name.
TEST(Utf16, LocalAppDataWithNonAsciiUserName) {
  const auto base = std::filesystem::temp_directory_path() / platform::path_from_utf8("quillon-utf16-\xC3\xA9\xE6\x9D\xB1");
  std::error_code ec;
  // The error_code overload ignores a missing folder. Removing leftovers first matters because
  // create_directories returns false when the folder already exists, which would fail the later
  // assertion.
  std::filesystem::remove_all(base, ec);
  const std::string user = "Bj\xC3\xB6rk \xE6\x9D\xB1";
  const std::string local = platform::path_to_utf8(base / platform::path_from_utf8(user) / "AppData" / "Local");
  ASSERT_TRUE(platform::set_env_var("LOCALAPPDATA", local));
  const auto dir = platform::local_app_data_dir();
  ASSERT_TRUE(dir.has_value());
  // The folder comes back byte for byte as the UTF-8 string it was set from.
  EXPECT_EQ(platform::path_to_utf8(*dir), local);
  const auto meters = *dir / "Ostrel" / "meters";
  ASSERT_TRUE(std::filesystem::create_directories(meters, ec)) << ec.message();
  { std::ofstream(meters / "probe.json") << "{}"; }
  // The path is rebuilt from its pieces rather than from dir, confirming that the file landed in
  // the folder the variable named.
  EXPECT_TRUE(std::filesystem::exists(base / platform::path_from_utf8(user) / "AppData" / "Local" / "Ostrel" /
                                      "meters" / "probe.json"));
#ifdef _WIN32
  // The OS itself finds the folder by the name we meant.
  const std::wstring wide = platform::win32::widen(local + "\\Ostrel\\meters\\probe.json");
  // The wide path is built from the UTF-8 string with backslashes, independent of std::filesystem.
  EXPECT_NE(GetFileAttributesW(wide.c_str()), INVALID_FILE_ATTRIBUTES);
#endif
  platform::unset_env_var("LOCALAPPDATA");
  // Cleanup also uses the error_code overload, so a failed removal does not throw.
  std::filesystem::remove_all(base, ec);
}

#ifdef _WIN32
// A variable holding an unpaired surrogate is set but not valid Unicode.
TEST(Utf16, EnvironmentValueWithUnpairedSurrogate) {
  // The high surrogate is followed directly by the terminator, so it has no pair.
  const wchar_t value[] = {L'a', wchar_t(0xD800), L'\0'};
  ASSERT_TRUE(SetEnvironmentVariableW(L"QUILLON_ENV_SURROGATE", value));
  EXPECT_TRUE(platform::env_var_is_set("QUILLON_ENV_SURROGATE"));
  EXPECT_FALSE(platform::env_var_utf8("QUILLON_ENV_SURROGATE").has_value());
  // The lenient env_var substitutes U+FFFD where env_var_utf8 refuses the value.
  EXPECT_EQ(platform::env_var("QUILLON_ENV_SURROGATE"), "a\xEF\xBF\xBD");
  platform::set_env_var("QUILLON_ENV_WIDE", "\xC3\xA9t\xC3\xA9");
  wchar_t buffer[16] = {};
  // The return value is the number of units copied, without the terminator. Five UTF-8 bytes
  // becoming 3 shows each two-byte character became one UTF-16 unit.
  ASSERT_EQ(GetEnvironmentVariableW(L"QUILLON_ENV_WIDE", buffer, 16), 3u);
  EXPECT_EQ(std::wstring(buffer), L"\u00E9t\u00E9");
}
#endif

}  // namespace
