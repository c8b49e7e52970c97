/*
 * Splits a growing byte buffer into lines and checks line text as UTF-8. decode_utf8_at decodes
 * one code point and is the base for the UTF-8 check and the blank-line check. LineSplitter keeps
 * three positions over buffer_: start_ marks the first unconsumed byte, and scanned_ counts the
 * bytes after start_ already searched without finding a newline. next hands out one line per call,
 * without its line ending. finish hands out any unterminated tail left at the end.
 */
#include "service_proto/framing.hpp"

#include <cstdint>
#include <cstring>

namespace service_proto {

// Returns the byte length of the sequence at i and sets cp, or 0 for a bad lead byte, a short
// tail, a bad continuation byte, an overlong form, a value past U+10FFFF or a surrogate. For
// example, C3 A9 gives cp = 3, then (3 << 6) | 0x29 = 0xE9, which is at least 0x80, so it returns
// 2.
std::size_t decode_utf8_at(std::string_view s, std::size_t i, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t len;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    cp = b0 & 0x1F;
    min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    cp = b0 & 0x0F;
    min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    cp = b0 & 0x07;
    min = 0x10000;
  } else {
    return 0;
  }
  if (s.size() - i < len) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // min rejects overlong encodings: C0 80 decodes to 0, which is below 0x80.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

namespace {

// Accepts exactly the code points of Unicode's White_Space property, so NBSP and the ideographic
// space count as blank.
bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Fast path over ASCII, which is nearly every byte of a protocol line.
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    char32_t cp;
    const std::size_t n = decode_utf8_at(bytes, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// An empty line counts as blank, and any invalid UTF-8 makes a line non-blank.
bool is_blank_line(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size()) {
    char32_t cp;
    const std::size_t n = decode_utf8_at(line, i, cp);
    if (n == 0 || !is_white_space(cp)) return false;
    i += n;
  }
  return true;
}

LineSplitter::Status LineSplitter::next(std::string& line) {
  const std::size_t available = buffer_.size() - start_;
  const char* base = buffer_.data() + start_;
  // The bytes up to scanned_ were searched on an earlier call, so the search resumes after them
  // instead of rescanning.
  const void* found = available > scanned_ ? std::memchr(base + scanned_, '\n', available - scanned_) : nullptr;
  if (found == nullptr) {
    scanned_ = available;
    // Reached with no newline, so the partial line stays buffered and the caller decides what to
    // do with TooLong.
    if (available > max_line_bytes_) return Status::TooLong;
    // Drop consumed bytes once they dominate the buffer so it never creeps.
    if (start_ > 0 && start_ >= buffer_.size() / 2) {
      buffer_.erase(0, start_);
      start_ = 0;
    }
    return Status::NeedMore;
  }
  const auto length = static_cast<std::size_t>(static_cast<const char*>(found) - base);
  if (length > max_line_bytes_) return Status::TooLong;
  std::size_t content = length;
  // Only one CR directly before the LF is dropped, so "ab\r\n" has length 3 and content 2.
  if (content > 0 && base[content - 1] == '\r') --content;
  line.assign(base, content);
  start_ += length + 1;
  scanned_ = 0;
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  }
  return Status::Line;
}

// Returns nullopt when every byte was consumed; otherwise it returns the unterminated rest and
// resets all three positions.
std::optional<std::string> LineSplitter::finish() {
  if (start_ >= buffer_.size()) return std::nullopt;
  std::string rest = buffer_.substr(start_);
  buffer_.clear();
  start_ = 0;
  scanned_ = 0;
  return rest;
}

}  // namespace service_proto
