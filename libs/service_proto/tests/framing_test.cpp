/*
 * Tests the line framing layer: a splitter that takes bytes in chunks and hands back whole lines,
 * a UTF-8 check, and a blank-line check. The split helper drives the splitter the way a stream
 * reader would. It feeds each chunk and drains every complete line, stops at the first TooLong,
 * and calls finish only after every chunk has been fed. Its Split result lets each test compare
 * the lines, the overflow flag and the unterminated tail in one place.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service_proto/framing.hpp"

namespace sp = service_proto;

namespace {

// last holds what finish returned: it is empty when the input ended on a line feed, and also when
// a TooLong stopped the split before finish ran.
struct Split {
  std::vector<std::string> lines;
  bool too_long = false;
  std::optional<std::string> last;
};

// After each feed, next is called repeatedly until it reports something other than Line or
// TooLong, so one chunk can yield many lines. line is reused as the output buffer for every call.
Split split(const std::vector<std::string>& chunks, std::size_t cap = sp::kMaxLineBytes) {
  sp::LineSplitter splitter(cap);
  Split out;
  std::string line;
  for (const auto& chunk : chunks) {
    splitter.feed(chunk);
    for (;;) {
      const auto status = splitter.next(line);
      if (status == sp::LineSplitter::Status::Line) {
        out.lines.push_back(line);
        continue;
      }
      if (status == sp::LineSplitter::Status::TooLong) {
        out.too_long = true;
        return out;
      }
      break;
    }
  }
  out.last = splitter.finish();
  return out;
}

// A line ends at "\n" or "\r\n", and only the CR directly before the line feed goes. So "c\r\r\n"
// keeps one CR and yields "c\r", and empty lines between terminators are kept as "".
TEST(LineSplitter, TerminatorsAndLastLine) {
  const auto s = split({"a\r\nb\n\r\n\n", "c\r\r\nd\r"});
  EXPECT_EQ(s.lines, (std::vector<std::string>{"a", "b", "", "", "c\r"}));
  ASSERT_TRUE(s.last);
  EXPECT_EQ(*s.last, "d\r");  // no CR is removed without a line feed
  EXPECT_FALSE(split({"x\n"}).last);
}

// Every byte arrives alone, including the CR and LF of a CRLF pair, so the splitter must keep a CR
// pending across feeds until it sees what follows.
TEST(LineSplitter, ByteAtATime) {
  std::vector<std::string> chunks;
  for (char c : std::string("{\"cmd\":\"snapshot\"}\r\nab\n")) chunks.emplace_back(1, c);
  EXPECT_EQ(split(chunks).lines, (std::vector<std::string>{"{\"cmd\":\"snapshot\"}", "ab"}));
}

// With a cap of 8, a line of exactly 8 bytes passes and 9 fails.
TEST(LineSplitter, CapOnLineLength) {
  EXPECT_EQ(split({"12345678\n"}, 8).lines, (std::vector<std::string>{"12345678"}));
  EXPECT_TRUE(split({"123456789\n"}, 8).too_long);
  // Reported before the line feed arrives, so a peer cannot make us buffer
  // without end.
  EXPECT_TRUE(split({"1234", "56789"}, 8).too_long);
  // After "ab\n" the pending count starts again from zero, so 8 unterminated bytes stay within the
  // cap.
  EXPECT_FALSE(split({"ab\n", "12345678"}, 8).too_long);
}

TEST(Utf8, ValidAndInvalid) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"plain", true},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb8", true},
      {"\xff", false},
      {"\xc3", false},            // truncated
      {"\xc0\xaf", false},        // overlong
      {"\xed\xa0\x80", false},    // surrogate
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
  };
  // Each case's bytes are also printed on failure.
  for (const auto& c : cases) EXPECT_EQ(sp::is_valid_utf8(c.bytes), c.valid) << c.bytes;
}

TEST(BlankLine, UnicodeWhiteSpace) {
  const std::string blank[] = {"", "   ", "\t\x0b\x0c\r", "\xc2\xa0", "\xc2\x85", "\xe2\x80\x80\xe2\x80\x8a",
                               "\xe2\x80\xa8\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\x9f\xe3\x80\x80\xe1\x9a\x80"};
  // Every string in this list holds only space characters, ASCII or multi-byte, and each must
  // count as blank.
  for (const auto& line : blank) EXPECT_TRUE(sp::is_blank_line(line)) << line;
  const std::string not_blank[] = {" x ", "\xe2\x80\x8b" /* zero width space */, "{}"};
  for (const auto& line : not_blank) EXPECT_FALSE(sp::is_blank_line(line)) << line;
}

}  // namespace
