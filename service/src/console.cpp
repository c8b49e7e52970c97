/*
 * Turns names into text that is safe to show on the console and writes whole lines to stderr.
 * console_line appends the newline first and then writes under one process-wide mutex, so lines
 * from concurrent connection threads never interleave. console_name and debug_optional both go
 * through escape; only debug_optional escapes quotes and backslashes, because it wraps the name in
 * quotes.
 */
#include "ostrel_service/console.hpp"

#include <cstdio>
#include <mutex>

#include <fmt/format.h>

#include "service_proto/framing.hpp"

namespace ostrel_service {

namespace {

// Held only for the write and flush of one finished line.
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

std::string escape(std::string_view text, bool quote_escapes) {
  std::string out;
  // This is only a lower bound: each escape makes the output longer than the input.
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t cp;
    // n is the byte length of the code point at i, or 0 when no valid UTF-8 sequence starts there.
    std::size_t n = service_proto::decode_utf8_at(text, i, cp);
    if (n == 0) {
      // Names reach us validated; a stray byte is still never printed raw.
      fmt::format_to(std::back_inserter(out), "\\x{:02x}", static_cast<unsigned>(static_cast<unsigned char>(text[i])));
      n = 1;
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
      // A printable code point is copied as its original bytes, however many there are.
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
  // The line is fully built before the lock is taken, so the lock covers only one fwrite and the
  // flush.
  const std::lock_guard lock(console_mutex);
  std::fwrite(whole.data(), 1, whole.size(), stderr);
  std::fflush(stderr);
}

std::string console_name(std::string_view name) { return escape(name, false); }

std::string debug_optional(const std::optional<std::string>& name) {
  if (!name) return "None";
  // A name a"b shows as Some("a\"b"), so an embedded quote cannot end the quoted text early.
  return "Some(\"" + escape(*name, true) + "\")";
}

}  // namespace ostrel_service
