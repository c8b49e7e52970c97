#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "decimal.hpp"
#include "service_proto/coding.hpp"
#include "service_proto/framing.hpp"

namespace service_proto {

namespace {

// Lays out the shortest round-trip digits of a finite, non-zero value:
// plain notation when the first digit's decimal exponent lies in
// [plain_min, plain_max], else d[.ddd]e±x.
template <typename Float>
void write_shortest(std::string& out, Float value, int plain_min, int plain_max) {
  if (value == 0) {
    out.append(std::signbit(value) ? "-0.0" : "0.0");
    return;
  }
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  // res is "-d.ddde-xx" style: split into sign, digits and exponent. The
  // number is laid out in `text` and appended once: a snapshot writes some
  // twenty of them per instance.
  char text[64];
  char* o = text;
  const char* p = buf;
  if (*p == '-') {
    *o++ = '-';
    ++p;
  }
  char digits[40];
  int count = 0;
  while (p < res.ptr && *p != 'e') {
    if (*p != '.') digits[count++] = *p;
    ++p;
  }
  int exponent = 0;
  ++p;  // 'e'
  const bool negative_exp = *p == '-';
  if (*p == '+' || *p == '-') ++p;
  std::from_chars(p, res.ptr, exponent);
  if (negative_exp) exponent = -exponent;

  const auto copy = [&](const char* from, int n) {
    for (int k = 0; k < n; ++k) *o++ = from[k];
  };
  if (exponent >= plain_min && exponent <= plain_max) {
    if (exponent >= 0) {
      const int int_digits = exponent + 1;
      for (int k = 0; k < int_digits; ++k) *o++ = k < count ? digits[k] : '0';
      *o++ = '.';
      if (count > int_digits) copy(digits + int_digits, count - int_digits);
      else *o++ = '0';
    } else {
      *o++ = '0';
      *o++ = '.';
      for (int k = 0; k < -exponent - 1; ++k) *o++ = '0';
      copy(digits, count);
    }
  } else {
    *o++ = digits[0];
    if (count > 1) {
      *o++ = '.';
      copy(digits + 1, count - 1);
    }
    *o++ = 'e';
    *o++ = exponent < 0 ? '-' : '+';
    o = std::to_chars(o, text + sizeof text, std::abs(exponent)).ptr;
  }
  out.append(text, static_cast<std::size_t>(o - text));
}

}  // namespace

void write_f32(std::string& out, float value) {
  if (!std::isfinite(value)) {
    out.append("null");
    return;
  }
  write_shortest(out, value, -6, 12);
}

void write_f64(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out.append("null");
    return;
  }
  write_shortest(out, value, -5, 15);
}

void write_string(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  // Bytes that need no escape are copied in runs; only the rest is looked at
  // one by one.
  std::size_t run = 0;
  std::size_t i = 0;
  auto flush = [&] { out.append(text.substr(run, i - run)); };
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      // Well-formed sequences pass through; anything else becomes U+FFFD.
      char32_t cp;
      const std::size_t len = decode_utf8_at(text, i, cp);
      if (len != 0) {
        i += len;
        continue;
      }
      flush();
      out.append("\xEF\xBF\xBD");
      run = ++i;
      continue;
    }
    flush();
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\t': out.append("\\t"); break;
      case '\n': out.append("\\n"); break;
      case '\f': out.append("\\f"); break;
      case '\r': out.append("\\r"); break;
      default:
        out.append("\\u00");
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 0xF]);
    }
    run = ++i;
  }
  flush();
  out.push_back('"');
}

void write_value(std::string& out, const JsonText& value) { out.append(value.text()); }

void write_value(std::string& out, const Value& value) {
  switch (value.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded:
      out.append("null");
      return;
    case Value::value_t::boolean:
      out.append(value.get<bool>() ? "true" : "false");
      return;
    case Value::value_t::number_unsigned:
      detail::append_decimal(out, value.get<std::uint64_t>());
      return;
    case Value::value_t::number_integer:
      detail::append_decimal(out, value.get<std::int64_t>());
      return;
    case Value::value_t::number_float:
      write_f64(out, value.get<double>());
      return;
    case Value::value_t::string:
      write_string(out, value.get_ref<const std::string&>());
      return;
    case Value::value_t::binary:
      out.append("null");
      return;
    case Value::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : value) {
        if (!first) out.push_back(',');
        first = false;
        write_value(out, item);
      }
      out.push_back(']');
      return;
    }
    case Value::value_t::object: {
      // nlohmann::json keeps members in a std::map<std::string>, whose order
      // is ascending byte order (char_traits<char> compares as unsigned char).
      out.push_back('{');
      bool first = true;
      for (const auto& [key, item] : value.items()) {
        if (!first) out.push_back(',');
        first = false;
        write_string(out, key);
        out.push_back(':');
        write_value(out, item);
      }
      out.push_back('}');
      return;
    }
  }
}

}  // namespace service_proto
