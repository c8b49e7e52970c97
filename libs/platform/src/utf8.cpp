/*
 * Validates and repairs UTF-8. utf8_step judges the sequence at one index and gives its length,
 * the length of its bad part, or the fact that the text ends mid-sequence. validate_utf8 and
 * replace_invalid_utf8 walk the text with it, and utf8_prefix_length cuts text back to the start
 * of a character.
 */
#include "platform/utf8.hpp"

#include <fmt/format.h>

namespace platform {

std::string Utf8Error::to_string() const {
  if (error_len) return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *error_len, valid_up_to);
  return fmt::format("incomplete utf-8 byte sequence from index {}", valid_up_to);
}

Utf8Step utf8_step(std::string_view s, std::size_t i) noexcept {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) return {1, 0, false};
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  // 0xC0 and 0xC1 could only start overlong forms, and 0xF5 and above only code points past
  // U+10FFFF, so all of these fall to the invalid case.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    // Narrowing the second byte's range rules out overlong forms (E0, F0), surrogates (ED) and
    // values above U+10FFFF (F4).
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {0, 1, false};
  }
  for (std::size_t k = 1; k <= need; ++k) {
    // Text that ends before the sequence is complete, such as a trailing E2 82, is reported as
    // incomplete rather than as a bad byte.
    if (i + k >= s.size()) return {0, 0, true};
    const unsigned char b = byte(i + k);
    const unsigned char min = k == 1 ? lo : 0x80;
    const unsigned char max = k == 1 ? hi : 0xBF;
    // The bad part is the lead plus the continuations that passed, so the offending byte starts
    // the next step.
    if (b < min || b > max) return {0, k, false};
  }
  return {need + 1, 0, false};
}

std::optional<Utf8Error> validate_utf8(std::string_view text) noexcept {
  std::size_t i = 0;
  while (i < text.size()) {
    const Utf8Step st = utf8_step(text, i);
    if (st.length == 0) {
      Utf8Error e;
      e.valid_up_to = i;
      if (!st.incomplete) e.error_len = st.bad_length;
      return e;
    }
    i += st.length;
  }
  return std::nullopt;
}

std::size_t utf8_prefix_length(std::string_view text, std::size_t max_bytes) noexcept {
  if (text.size() <= max_bytes) return text.size();
  std::size_t cut = max_bytes;
  // Step back over continuation bytes to the start of the cut character.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

std::string replace_invalid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const Utf8Step st = utf8_step(text, i);
    if (st.length > 0) {
      out.append(text.substr(i, st.length));
      i += st.length;
    } else {
      out += "\xEF\xBF\xBD";
      // An incomplete tail becomes a single U+FFFD, and each bad part becomes one U+FFFD.
      i += st.incomplete ? text.size() - i : st.bad_length;
    }
  }
  return out;
}

}  // namespace platform
