#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Where and how a byte sequence stops being UTF-8.
struct Utf8Error {
  std::size_t valid_up_to = 0;
  // Length of the invalid sequence; absent when the input ends inside a
  // character that might have been completed.
  std::optional<std::size_t> error_len;

  // "invalid utf-8 sequence of 1 bytes from index 3" or
  // "incomplete utf-8 byte sequence from index 3".
  std::string to_string() const;
};

// The character that starts at `at` (< text.size()). `length` is its byte
// count when it is well formed (1 for ASCII), else 0. For bytes that start
// no character, `bad_length` is how many of them make up the longest start
// that could still have become one (at least 1: what one U+FFFD replaces);
// `incomplete` says the text ends inside a character, whose bytes are then
// everything from `at` on.
struct Utf8Step {
  std::size_t length = 0;
  std::size_t bad_length = 0;
  bool incomplete = false;
};
Utf8Step utf8_step(std::string_view text, std::size_t at) noexcept;

// Nothing when `text` is valid UTF-8 (no surrogates, no overlong forms).
std::optional<Utf8Error> validate_utf8(std::string_view text) noexcept;

inline bool is_valid_utf8(std::string_view text) noexcept { return !validate_utf8(text).has_value(); }

// The longest prefix of at most `max_bytes` that does not cut a character of
// valid UTF-8 input.
std::size_t utf8_prefix_length(std::string_view text, std::size_t max_bytes) noexcept;

// Invalid sequences replaced by U+FFFD.
std::string replace_invalid_utf8(std::string_view text);

}  // namespace platform
