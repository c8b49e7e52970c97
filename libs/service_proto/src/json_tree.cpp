/*
 * Parses one JSON text into the Node tree declared with kMaxDepth, keeping members in arrival
 * order and each number's own text. Parser walks a string_view with one position: document skips
 * surrounding whitespace around a single value, and value dispatches on the first byte to object,
 * array, string, the literals or number. Containers recurse with a depth count that starts at 1
 * for the root. Any failure unwinds to parse_tree, which returns nothing, so partly filled nodes
 * are never seen.
 */
#include "json_tree.hpp"

#include <charconv>
#include <climits>
#include <system_error>

#include "service_proto/framing.hpp"

namespace service_proto::detail {

namespace {

class Parser {
 public:
  // Only a view is kept, so the text must outlive the parser.
  explicit Parser(std::string_view text) : s_(text) {}

  // The root is at depth 1, and any byte after the value other than the four whitespace bytes
  // fails the parse.
  bool document(Node& out) {
    skip_ws();
    if (!value(out, 1)) return false;
    skip_ws();
    return pos_ == s_.size();
  }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;

  bool at_end() const { return pos_ >= s_.size(); }
  char peek() const { return s_[pos_]; }

  void skip_ws() {
    while (!at_end()) {
      const char c = peek();
      // Only JSON's four whitespace bytes are skipped here, not the wider set is_blank_line
      // accepts.
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      ++pos_;
    }
  }

  // substr clamps at the end, so a truncated "tru" compares unequal and fails.
  bool literal(std::string_view word) {
    if (s_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  bool value(Node& out, std::size_t depth) {
    if (at_end()) return false;
    switch (peek()) {
      case '{':
        return object(out, depth);
      case '[':
        return array(out, depth);
      case '"':
        out.kind = Node::Kind::String;
        return string(out.text);
      case 't':
        out.kind = Node::Kind::Bool;
        out.boolean = true;
        return literal("true");
      case 'f':
        out.kind = Node::Kind::Bool;
        out.boolean = false;
        return literal("false");
      case 'n':
        out.kind = Node::Kind::Null;
        return literal("null");
      default:
        // Every other first byte comes here, and number rejects anything that is not a minus sign
        // or a digit.
        return number(out);
    }
  }

  bool object(Node& out, std::size_t depth) {
    // Since the root is depth 1, up to 127 nested containers are accepted, and the 128th opening
    // bracket fails.
    if (depth > kMaxDepth) return false;
    out.kind = Node::Kind::Object;
    ++pos_;
    skip_ws();
    if (!at_end() && peek() == '}') {
      ++pos_;
      return true;
    }
    for (;;) {
      skip_ws();
      // Runs after a comma too, so a trailing comma as in {"a":1,} fails because '}' is not a
      // quotation mark.
      if (at_end() || peek() != '"') return false;
      // Members are appended even when a key repeats, so duplicates survive for the protocol's
      // checks.
      auto& member = out.members.emplace_back();
      if (!string(member.key)) return false;
      skip_ws();
      if (at_end() || peek() != ':') return false;
      ++pos_;
      skip_ws();
      if (!value(member.value, depth + 1)) return false;
      skip_ws();
      if (at_end()) return false;
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      if (peek() == '}') {
        ++pos_;
        return true;
      }
      return false;
    }
  }

  bool array(Node& out, std::size_t depth) {
    if (depth > kMaxDepth) return false;
    out.kind = Node::Kind::Array;
    ++pos_;
    skip_ws();
    if (!at_end() && peek() == ']') {
      ++pos_;
      return true;
    }
    for (;;) {
      skip_ws();
      // "[1,]" fails here because value hands ']' to number, which rejects it.
      if (!value(out.items.emplace_back(), depth + 1)) return false;
      skip_ws();
      if (at_end()) return false;
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      if (peek() == ']') {
        ++pos_;
        return true;
      }
      return false;
    }
  }

  // Reads exactly four hex digits, advancing past each one it reads.
  bool hex4(std::uint32_t& out) {
    if (s_.size() - pos_ < 4) return false;
    out = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s_[pos_++];
      out <<= 4;
      if (c >= '0' && c <= '9') out |= static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') out |= static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') out |= static_cast<std::uint32_t>(c - 'A' + 10);
      else return false;
    }
    return true;
  }

  // Callers pass only scalar values, since surrogates are paired or rejected first. For example,
  // 0xE9 becomes C3 A9.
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

  // Called on the opening quotation mark. run marks the start of the unescaped bytes not yet
  // copied, and flush validates them as UTF-8 and appends them.
  bool string(std::string& out) {
    ++pos_;  // opening quotation mark
    // Unescaped runs are copied whole and checked for UTF-8 once.
    std::size_t run = pos_;
    auto flush = [&](std::size_t end) {
      const std::string_view piece = s_.substr(run, end - run);
      if (!is_valid_utf8(piece)) return false;
      out.append(piece);
      return true;
    };
    for (;;) {
      if (at_end()) return false;
      const auto c = static_cast<unsigned char>(peek());
      if (c == '"') {
        if (!flush(pos_)) return false;
        ++pos_;
        return true;
      }
      // Raw control bytes are rejected, while bytes from 0x80 up pass here and are checked by
      // flush.
      if (c < 0x20) return false;
      if (c != '\\') {
        ++pos_;
        continue;
      }
      // The unescaped run ends at the backslash, so it is copied before the escape's own output.
      if (!flush(pos_)) return false;
      ++pos_;
      if (at_end()) return false;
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
          std::uint32_t cp;
          if (!hex4(cp)) return false;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // lone trailing surrogate
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            std::uint32_t low;
            if (s_.size() - pos_ < 2 || s_[pos_] != '\\' || s_[pos_ + 1] != 'u') return false;
            pos_ += 2;
            if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          append_utf8(out, cp);
          break;
        }
        default:
          return false;
      }
      run = pos_;
    }
  }

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  // Follows JSON number syntax. After a leading 0 no more integer digits are read, so in "01" the
  // 1 is left over and the surrounding parse fails on it.
  bool number(Node& out) {
    const std::size_t begin = pos_;
    bool negative = false;
    if (!at_end() && peek() == '-') {
      negative = true;
      ++pos_;
    }
    if (at_end() || !is_digit(peek())) return false;
    // Decimal exponent of the first significant digit, to tell an overflow
    // from an underflow when the double conversion reports out of range.
    long long magnitude = 0;
    bool significant = false;
    // magnitude ends as the decimal exponent of the first nonzero digit: "123" gives 2, and
    // "0.005" gives -3 after two leading zeros.
    if (peek() == '0') {
      ++pos_;
    } else {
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
      if (at_end() || !is_digit(peek())) return false;
      long long leading_zeros = 0;
      while (!at_end() && is_digit(peek())) {
        if (!significant) {
          if (peek() == '0') ++leading_zeros;
          else {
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
      if (at_end() || !is_digit(peek())) return false;
      long long exponent = 0;
      while (!at_end() && is_digit(peek())) {
        // Accumulation stops near 10^9 so the count cannot overflow, yet the value stays large
        // enough to push from_chars out of range.
        if (exponent < 1'000'000'000) exponent = exponent * 10 + (peek() - '0');
        ++pos_;
      }
      magnitude += exp_negative ? -exponent : exponent;
    }
    out.kind = Node::Kind::Number;
    out.integer_form = integer_form;
    out.text.assign(s_.substr(begin, pos_ - begin));
    double value = 0.0;
    const auto result = std::from_chars(out.text.data(), out.text.data() + out.text.size(), value);
    // Out of range is read as an overflow when magnitude ≥ 0 (as in "1e400"), which is rejected.
    // Otherwise it is an underflow (as in "1e-400"), which becomes a zero carrying the sign.
    if (result.ec == std::errc::result_out_of_range) {
      if (magnitude >= 0) return false;  // beyond the double range
      value = negative ? -0.0 : 0.0;
    } else if (result.ec != std::errc() || result.ptr != out.text.data() + out.text.size()) {
      return false;
    }
    // A number with no nonzero digit, such as "-0.0e5", becomes a zero carrying its sign.
    if (!significant) value = negative ? -0.0 : 0.0;
    out.number = value;
    return true;
  }
};

}  // namespace

std::optional<Node> parse_tree(std::string_view text) {
  Node root;
  Parser parser(text);
  if (!parser.document(root)) return std::nullopt;
  return root;
}

}  // namespace service_proto::detail
