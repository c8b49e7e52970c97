#pragma once

// Line framing shared by the service's connections and the room client:
// messages are separated by a line feed, a carriage return right before it is
// dropped, blank lines are skipped, and a line may not grow without bound.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace service_proto {

// Longest line, terminator excluded, that a reader accepts. A peer that sends
// more without a line feed has its connection ended, like a read error.
inline constexpr std::size_t kMaxLineBytes = std::size_t{1} << 20;

bool is_valid_utf8(std::string_view bytes);

// Decodes the UTF-8 sequence that starts at `bytes[at]` into `code_point` and
// returns its length; 0 when it is not well-formed (truncated, overlong, a
// surrogate or beyond U+10FFFF).
std::size_t decode_utf8_at(std::string_view bytes, std::size_t at, char32_t& code_point);

// True for an empty line and for one made only of Unicode White_Space
// characters (tab, LF, VT, FF, CR, space, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000). Expects valid UTF-8.
bool is_blank_line(std::string_view line);

// Cuts a byte stream into lines. Feed bytes as they arrive, then take lines
// until none is left; at the end of the stream take the rest with finish().
class LineSplitter {
 public:
  enum class Status { Line, NeedMore, TooLong };

  explicit LineSplitter(std::size_t max_line_bytes = kMaxLineBytes) : max_line_bytes_(max_line_bytes) {}

  void feed(std::string_view bytes) { buffer_.append(bytes); }

  // Line: `line` holds the next line without "\n" and without one "\r" right
  // before it. NeedMore: no complete line is buffered. TooLong: the next line
  // exceeds the cap (complete or not); the stream should be ended.
  Status next(std::string& line);

  // At the end of the stream: the unterminated rest as a last line (a trailing
  // "\r" is kept), or nothing when no byte is left.
  std::optional<std::string> finish();

 private:
  std::size_t max_line_bytes_;
  std::string buffer_;
  std::size_t start_ = 0;   // first byte of the next line in buffer_
  std::size_t scanned_ = 0; // bytes after start_ already known to hold no "\n"
};

}  // namespace service_proto
