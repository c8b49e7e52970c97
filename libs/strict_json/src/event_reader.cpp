/*
 * Implements read_events(): a hand-written recursive-descent reader walks the text once with a
 * single byte index, pos_, and reports each value to an Events handler as soon as it is complete.
 * value() dispatches on the first byte to object(), array(), string(), literal() or number(), and
 * containers recurse back into value() for their items. A detail::Rules object, consulted at every
 * container and key, enforces the nesting depth and duplicate members and keeps only the first
 * failure message, which read_events() copies out. Any step that returns false unwinds the whole
 * read, so the handler gets no events after the first failure.
 */
#include <charconv>
#include <cstdint>
#include <string>
#include <system_error>

#include "platform/utf8.hpp"
#include "rules.hpp"
#include "strict_json/strict_json.hpp"

namespace strict_json {

namespace {

// A reader of its own rather than nlohmann's SAX parser: it takes runs of
// plain string bytes whole instead of byte by byte, and it keeps a number's
// own text (nlohmann hands -0 on as the integer 0, and its decimal point as
// the locale's). It follows RFC 8259 as strictly as the document reader:
// only space, tab, line feed and carriage return around values, no
// byte-order mark, strings of valid UTF-8 without raw control characters or
// unpaired surrogate escapes, and numbers within the double range.
class Reader {
 public:
  // The text is not copied and Rules keeps a reference to `limits`, so both must outlive the
  // Reader.
  Reader(std::string_view text, Events& events, const Limits& limits)
      : s_(text), events_(events), rules_(limits) {}

  // Exactly one value with optional white space around it: for "1 2" the value 1 is read, pos_
  // then stops at the 2 and the text is refused. An empty text fails in value() with a syntax
  // error at byte 0.
  bool document() {
    skip_ws();
    if (!value()) return false;
    skip_ws();
    return pos_ == s_.size() || rules_.fail("text after the value");
  }

  const std::string& error() const { return rules_.error(); }

 private:
  bool at_end() const { return pos_ >= s_.size(); }
  char peek() const { return s_[pos_]; }
  // Rules keeps only the first message, so the offset reported is where reading first went wrong.
  bool syntax() { return rules_.fail("syntax error at byte " + std::to_string(pos_)); }
  bool handled(bool ok) { return ok || rules_.fail("stopped by the reader"); }

  // A leading byte-order mark is none of these four bytes, so it reaches value() and is refused as
  // a number.
  void skip_ws() {
    while (!at_end()) {
      const char c = peek();
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      ++pos_;
    }
  }

  // substr() clamps at the end of the text, so a cut-off word such as "tru" compares unequal
  // instead of reading past the end.
  bool literal(std::string_view word) {
    if (s_.substr(pos_, word.size()) != word) return syntax();
    pos_ += word.size();
    return true;
  }

  // Any byte that starts no other value goes to number(), which accepts only a minus sign or
  // digit, so NaN fails there.
  bool value() {
    if (at_end()) return syntax();
    switch (peek()) {
      case '{':
        return object();
      case '[':
        return array();
      case '"':
        // One scratch string serves every string and key, so its buffer is reused; string() clears
        // it first.
        return string(scratch_) && handled(events_.string(scratch_));
      case 't':
        return literal("true") && handled(events_.boolean(true));
      case 'f':
        return literal("false") && handled(events_.boolean(false));
      case 'n':
        return literal("null") && handled(events_.null());
      default:
        return number();
    }
  }

  bool object() {
    return container('}', true, [&] {
      if (at_end() || peek() != '"') return syntax();
      // Rules copies the name into the open object's set before the handler sees it, so a handler
      // that moves from scratch_ does not affect later duplicate checks.
      if (!string(scratch_) || !rules_.key(scratch_) || !handled(events_.key(scratch_))) return false;
      skip_ws();
      if (at_end() || peek() != ':') return syntax();
      ++pos_;
      skip_ws();
      return value();
    });
  }

  bool array() {
    return container(']', false, [&] { return value(); });
  }

  // The container whose opening bracket is at pos_: its members or elements,
  // each read by `item`, separated by commas, up to `closer`.
  template <class Item>
  bool container(char closer, bool is_object, Item item) {
    // The depth check runs before the start event: for 128 nested arrays under the default limit
    // the handler gets 127 starts and then the read stops.
    if (!rules_.open() || !handled(is_object ? events_.start_object() : events_.start_array())) return false;
    ++pos_;
    skip_ws();
    // A closer right after the opening bracket is an empty container and skips the item loop.
    if (at_end() || peek() != closer) {
      for (;;) {
        skip_ws();
        // After a comma an item is required, so in [1,] the bracket reaches value() and fails as a
        // number.
        if (!item()) return false;
        skip_ws();
        if (at_end()) return syntax();
        if (peek() != ',') break;
        ++pos_;
      }
      // Neither a comma nor the end: only the closer is valid, so [1 2] is refused.
      if (peek() != closer) return syntax();
    }
    ++pos_;
    rules_.close();
    return handled(is_object ? events_.end_object() : events_.end_array());
  }

  // Reads exactly four hex digits of either case, four bits each, so "00e9" gives 0xE9.
  bool hex4(std::uint32_t& out) {
    if (s_.size() - pos_ < 4) return syntax();
    out = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s_[pos_++];
      out <<= 4;
      if (c >= '0' && c <= '9') out |= static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') out |= static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') out |= static_cast<std::uint32_t>(c - 'A' + 10);
      else return syntax();
    }
    return true;
  }

  // Encodes one code point as one to four UTF-8 bytes; 0xE9 becomes 0xC3 0xA9.
  static void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  // The string at pos_ (its opening quotation mark), unescaped into `out`.
  bool string(std::string& out) {
    out.clear();
    ++pos_;
    // Unescaped runs are copied whole and checked for UTF-8 once.
    std::size_t run = pos_;
    // Appends the pending run from `run` to `end` after checking it as UTF-8. Runs end only at
    // ASCII bytes, so a valid multibyte character is never split between runs.
    auto flush = [&](std::size_t end) {
      const std::string_view piece = s_.substr(run, end - run);
      if (!platform::is_valid_utf8(piece)) return rules_.fail("invalid UTF-8 in a string");
      out.append(piece);
      return true;
    };
    for (;;) {
      // The plain run up to the next quotation mark, backslash or control byte.
      const char* p = s_.data() + pos_;
      const char* const end = s_.data() + s_.size();
      while (p != end && static_cast<unsigned char>(*p) >= 0x20 && *p != '"' && *p != '\\') ++p;
      pos_ = static_cast<std::size_t>(p - s_.data());
      if (at_end()) return syntax();
      const auto c = static_cast<unsigned char>(peek());
      if (c == '"') {
        if (!flush(pos_)) return false;
        ++pos_;
        return true;
      }
      // Raw control bytes must be escaped, so an unescaped tab inside a string is refused.
      if (c < 0x20) return syntax();
      // A backslash.
      if (!flush(pos_)) return false;
      ++pos_;
      if (at_end()) return syntax();
      const char e = s_[pos_++];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          std::uint32_t cp = 0;
          if (!hex4(cp)) return false;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return rules_.fail("unpaired surrogate escape");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            std::uint32_t low = 0;
            if (s_.size() - pos_ < 2 || s_[pos_] != '\\' || s_[pos_ + 1] != 'u')
              return rules_.fail("unpaired surrogate escape");
            pos_ += 2;
            if (!hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return rules_.fail("unpaired surrogate escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          append_utf8(out, cp);
          break;
        }
        default:
          return syntax();
      }
      run = pos_;
    }
  }

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  bool number() {
    const std::size_t begin = pos_;
    bool negative = false;
    if (!at_end() && peek() == '-') {
      negative = true;
      ++pos_;
    }
    if (at_end() || !is_digit(peek())) return syntax();
    // Decimal exponent of the first significant digit, to tell an overflow
    // from an underflow when the double conversion reports out of range.
    long long magnitude = 0;
    bool significant = false;
    // A leading zero stands alone: in 01 the number ends after the 0, and the 1 is then refused by
    // the caller.
    if (peek() == '0') {
      ++pos_;
    } else {
      // Each integer digit after the first raises magnitude by one: 123 gives 2, as in 1.23e2.
      while (!at_end() && is_digit(peek())) {
        if (significant) ++magnitude;
        significant = true;
        ++pos_;
      }
    }
    bool integer_form = true;
    if (!at_end() && peek() == '.') {
      integer_form = false;
      ++pos_;
      if (at_end() || !is_digit(peek())) return syntax();
      // Zeros before the first nonzero fraction digit lower the magnitude: 0.005 has two, giving
      // -3, as in 5e-3.
      long long leading_zeros = 0;
      while (!at_end() && is_digit(peek())) {
        if (!significant) {
          if (peek() == '0') {
            ++leading_zeros;
          } else {
            significant = true;
            magnitude = -(leading_zeros + 1);
          }
        }
        ++pos_;
      }
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      integer_form = false;
      ++pos_;
      bool exp_negative = false;
      if (!at_end() && (peek() == '+' || peek() == '-')) {
        exp_negative = peek() == '-';
        ++pos_;
      }
      if (at_end() || !is_digit(peek())) return syntax();
      long long exponent = 0;
      while (!at_end() && is_digit(peek())) {
        // Digits past about a billion are consumed but no longer added, so a very long exponent
        // cannot overflow and magnitude keeps the right sign.
        if (exponent < 1'000'000'000) exponent = exponent * 10 + (peek() - '0');
        ++pos_;
      }
      magnitude += exp_negative ? -exponent : exponent;
    }
    const std::string_view text = s_.substr(begin, pos_ - begin);
    const char* first = text.data();
    const char* last = text.data() + text.size();
    // -0 is kept out so its sign survives as a double. An integer that overflows 64 bits, such as
    // 18446744073709551616, falls through to the double path.
    if (integer_form && text != "-0") {
      if (!negative) {
        std::uint64_t u;
        const auto res = std::from_chars(first, last, u);
        if (res.ec == std::errc() && res.ptr == last) return handled(events_.number_unsigned(u));
      } else {
        std::int64_t i;
        const auto res = std::from_chars(first, last, i);
        if (res.ec == std::errc() && res.ptr == last) return handled(events_.number_integer(i));
      }
    }
    double value = 0.0;
    // On out of range from_chars leaves value unchanged, so magnitude decides: 1e400 (400) is
    // refused, 1e-400 (-400) becomes a zero of its sign.
    const auto res = std::from_chars(first, last, value);
    if (res.ec == std::errc::result_out_of_range) {
      if (magnitude >= 0) return rules_.fail("number beyond the double range");
      value = negative ? -0.0 : 0.0;  // too small: zero
    } else if (res.ec != std::errc() || res.ptr != last) {
      return syntax();
    }
    // With no nonzero digit, as in -0.0 or 0e5, the result is a zero carrying the written sign.
    if (!significant) value = negative ? -0.0 : 0.0;
    return handled(events_.number_float(value, text));
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  Events& events_;
  detail::Rules rules_;
  std::string scratch_;  // the string or key being read, handed to the events
};

}  // namespace

// Falls back to "invalid JSON" when a failure recorded no message.
bool read_events(std::string_view text, Events& events, const Limits& limits, std::string* error) {
  Reader reader(text, events, limits);
  const bool ok = reader.document();
  if (!ok && error != nullptr) *error = reader.error().empty() ? "invalid JSON" : reader.error();
  return ok;
}

}  // namespace strict_json
