#include "ostrel_service/console.hpp"

#include <cstdio>
#include <mutex>

#include <fmt/format.h>

namespace ostrel_service {

namespace {

std::mutex console_mutex;

// Characters shown as \u{...}: controls, format characters, line and
// paragraph separators, space separators other than the plain space, and
// private-use characters. Unassigned code points are left as they are.
bool is_non_printable(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  if (c == 0xA0 || c == 0xAD || c == 0x61C || c == 0x6DD || c == 0x70F || c == 0x1680 || c == 0x180E) return true;
  if (c >= 0x600 && c <= 0x605) return true;
  if (c >= 0x890 && c <= 0x891) return true;
  if (c == 0x8E2) return true;
  if (c >= 0x2000 && c <= 0x200F) return true;
  if (c >= 0x2028 && c <= 0x202F) return true;
  if (c >= 0x205F && c <= 0x2064) return true;
  if (c >= 0x2066 && c <= 0x206F) return true;
  if (c == 0x3000 || c == 0xFEFF) return true;
  if (c >= 0xFFF9 && c <= 0xFFFB) return true;
  if (c >= 0xE000 && c <= 0xF8FF) return true;
  if (c >= 0xF0000) return true;  // planes 15 and 16: private use
  if (c == 0x110BD || c == 0x110CD) return true;
  if (c >= 0x13430 && c <= 0x1343F) return true;
  if (c >= 0x1BCA0 && c <= 0x1BCA3) return true;
  if (c >= 0x1D173 && c <= 0x1D17A) return true;
  if (c == 0xE0001 || (c >= 0xE0020 && c <= 0xE007F)) return true;
  return false;
}

// Decodes UTF-8; an invalid byte is reported as a code point of its own that
// is shown escaped (names reach us validated, so this is only a safeguard).
std::size_t next_code_point(std::string_view s, std::size_t i, char32_t& cp, bool& valid) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  valid = true;
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  const std::size_t len = (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3 : (b0 & 0xF8) == 0xF0 ? 4 : 0;
  if (len == 0 || s.size() - i < len) {
    valid = false;
    cp = b0;
    return 1;
  }
  cp = len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      valid = false;
      cp = b0;
      return 1;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  return len;
}

std::string escape(std::string_view text, bool quote_escapes) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t cp;
    bool valid;
    const std::size_t n = next_code_point(text, i, cp, valid);
    if (!valid) {
      fmt::format_to(std::back_inserter(out), "\\x{:02x}", static_cast<unsigned>(cp));
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == 0) {
      out += "\\0";
    } else if (quote_escapes && (cp == '\\' || cp == '"')) {
      out.push_back('\\');
      out.push_back(static_cast<char>(cp));
    } else if (is_non_printable(cp)) {
      fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
    } else {
      out.append(text.substr(i, n));
    }
    i += n;
  }
  return out;
}

}  // namespace

void console_line(std::string_view line) {
  std::string whole;
  whole.reserve(line.size() + 1);
  whole.append(line);
  whole.push_back('\n');
  const std::lock_guard lock(console_mutex);
  std::fwrite(whole.data(), 1, whole.size(), stderr);
  std::fflush(stderr);
}

std::string console_name(std::string_view name) { return escape(name, false); }

std::string debug_optional(const std::optional<std::string>& name) {
  if (!name) return "None";
  return "Some(\"" + escape(*name, true) + "\")";
}

}  // namespace ostrel_service
