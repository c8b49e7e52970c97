/*
 * Converts between UTF-8 and UTF-16, and between paths and UTF-8 text. UTF-8 input is first
 * repaired with replace_invalid_utf8 and then decoded without further checks. UTF-16 input goes
 * through decode_utf16, whose callback either writes U+FFFD for an unpaired surrogate or stops, so
 * that the exact form returns nothing. On Windows paths are carried as UTF-16; elsewhere their
 * bytes pass through unchanged.
 */
#include "platform/utf16.hpp"

#include "platform/utf8.hpp"

namespace platform {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Encodes one code point in 1 to 4 bytes; for example, U+00E9 becomes 0xC3 0xA9, from 0xC0|3 and
// 0x80|0x29.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Walks UTF-16 code points; `on_bad` decides what an unpaired surrogate does
// (returns false to stop).
template <typename OnBad>
bool decode_utf16(std::u16string_view text, std::string& out, OnBad on_bad) {
  out.reserve(out.size() + text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t u = text[i];
    if (u < 0xD800 || u > 0xDFFF) {
      append_utf8(out, u);
    } else if (u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
      append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (!on_bad(out)) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::u16string utf8_to_utf16(std::string_view text) {
  // Invalid input is first made valid, so the decoder below sees only
  // well-formed sequences.
  std::string valid;
  if (!is_valid_utf8(text)) {
    valid = replace_invalid_utf8(text);
    text = valid;
  }
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    char32_t c = 0;
    std::size_t len = 1;
    if (b0 < 0x80) {
      c = b0;
    } else if (b0 < 0xE0) {
      c = b0 & 0x1F;
      len = 2;
    } else if (b0 < 0xF0) {
      c = b0 & 0x0F;
      len = 3;
    } else {
      c = b0 & 0x07;
      len = 4;
    }
    // Each continuation byte adds 6 bits: E2 82 AC gives (2 << 12) | (2 << 6) | 0x2C = U+20AC.
    for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += len;
    // A code point above the BMP becomes a surrogate pair: U+1F600 is written as D83D DE00.
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

std::string utf16_to_utf8(std::u16string_view text) {
  std::string out;
  decode_utf16(text, out, [](std::string& o) {
    append_utf8(o, kReplacement);
    return true;
  });
  return out;
}

std::optional<std::string> utf16_to_utf8_exact(std::u16string_view text) {
  std::string out;
  if (!decode_utf16(text, out, [](std::string&) { return false; })) return std::nullopt;
  return out;
}

std::filesystem::path path_from_utf8(std::string_view text) {
#ifdef _WIN32
  const std::u16string wide = utf8_to_utf16(text);
  // wchar_t is 16 bits on Windows, so each unit copies over unchanged.
  return std::filesystem::path(std::wstring(wide.begin(), wide.end()));
#else
  return std::filesystem::path(std::string(text));
#endif
}

std::string path_to_utf8(const std::filesystem::path& path) {
#ifdef _WIN32
  const std::wstring& native = path.native();
  return utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(native.data()), native.size()));
#else
  // Outside Windows the native bytes are returned as they are, whether or not they are valid
  // UTF-8.
  return path.string();
#endif
}

}  // namespace platform
