/*
 * Tests the UTF-8 helpers: validation that reports where and how text is malformed, a byte prefix
 * length that never splits a character, and replacement of bad sequences with U+FFFD.
 */
#include "platform/utf8.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Utf8, ValidationReportsPositionAndKind) {
  struct Case {
    std::string_view text;
    bool valid;
    std::string error;
  };
  // Input that ends mid-sequence is "incomplete", while a wrong following byte is "invalid", both
  // at the lead byte's index. "a\xE2\x82" is incomplete at 1, but adding 'z' makes it invalid, 2
  // bytes, at 1. Overlong, surrogate and out-of-range forms fail at their first byte.
  const Case cases[] = {
      {"", true, ""},
      {"plain ascii", true, ""},
      {"Gr\xC3\xB6\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x8E\xB8", true, ""},
      {"abc\xFF", false, "invalid utf-8 sequence of 1 bytes from index 3"},
      {"ab\xC3", false, "incomplete utf-8 byte sequence from index 2"},
      {"a\xE2\x82", false, "incomplete utf-8 byte sequence from index 1"},
      {"a\xE2\x82z", false, "invalid utf-8 sequence of 2 bytes from index 1"},
      {"\xC0\x80", false, "invalid utf-8 sequence of 1 bytes from index 0"},      // overlong
      {"\xED\xA0\x80", false, "invalid utf-8 sequence of 1 bytes from index 0"},  // surrogate
      {"\xF4\x90\x80\x80", false, "invalid utf-8 sequence of 1 bytes from index 0"},
  };
  for (const auto& c : cases) {
    const auto error = platform::validate_utf8(c.text);
    EXPECT_EQ(!error.has_value(), c.valid) << c.text;
    // Message text is compared only for malformed inputs.
    if (error) {
      EXPECT_EQ(error->to_string(), c.error);
    }
  }
}

TEST(Utf8, PrefixNeverCutsACharacter) {
  const std::string two_byte = std::string(255, 'a') + "\xC3\xA9";  // 257 bytes
  // A limit of 256 would split the final two-byte character, so the prefix drops back to 255.
  EXPECT_EQ(platform::utf8_prefix_length(two_byte, 256), 255u);
  EXPECT_EQ(platform::utf8_prefix_length(two_byte, 257), 257u);
  EXPECT_EQ(platform::utf8_prefix_length(std::string(300, 'x'), 256), 256u);
  // A four-byte character does not fit in 3 bytes at all, so the prefix is empty.
  EXPECT_EQ(platform::utf8_prefix_length("\xF0\x9F\x8E\xB8", 3), 0u);
  EXPECT_EQ(platform::utf8_prefix_length("short", 256), 5u);
}

TEST(Utf8, ReplacesInvalidSequences) {
  EXPECT_EQ(platform::replace_invalid_utf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  // A sequence cut off at the end becomes one replacement character.
  EXPECT_EQ(platform::replace_invalid_utf8("ok\xC3"), "ok\xEF\xBF\xBD");
  EXPECT_EQ(platform::replace_invalid_utf8("\xC3\xA9"), "\xC3\xA9");
}

}  // namespace
