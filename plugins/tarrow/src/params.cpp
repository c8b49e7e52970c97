// Conversions between normalised, plain and text values of the parameters.

#include "tarrow_plugin/params.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

namespace tarrow_plugin {
namespace {

[[noreturn]] void fatal(const char* what) {
  std::fprintf(stderr, "tarrow_plugin: %s\n", what);
  std::abort();
}

// Clamp that sends NaN to the lower bound.
template <class T>
T clamp_low_nan(T x, T lo, T hi) {
  // Uses a negated comparison so that NaN fails x >= lo and returns lo. std::clamp would pass NaN
  // through.
  if (!(x >= lo)) return lo;
  if (x > hi) return hi;
  return x;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Compares byte by byte and folds only A-Z, so any other byte, including non-ASCII, must match
// exactly.
bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Decimal grammar only: [sign] (digits [. digits*] | . digits) [(e|E) [sign] digits].
// No "inf", "nan" or hexadecimal forms get through to from_chars.
std::optional<double> parse_decimal(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
  const std::size_t int_start = i;
  while (i < n && is_digit(s[i])) ++i;
  std::size_t digits = i - int_start;
  if (i < n && s[i] == '.') {
    ++i;
    const std::size_t frac_start = i;
    while (i < n && is_digit(s[i])) ++i;
    digits += i - frac_start;
  }
  // A digit is needed on one side of the point: "5." and ".5" pass, while "." and an empty text
  // fail.
  if (digits == 0) return std::nullopt;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    const std::size_t exp_start = i;
    while (i < n && is_digit(s[i])) ++i;
    // An exponent marker needs digits after its optional sign, so "1e" and "1e+" fail.
    if (i == exp_start) return std::nullopt;
  }
  // Anything left over, such as "5 dB" or "1x", rejects the whole text.
  if (i != n) return std::nullopt;

  // from_chars takes no leading '+'.
  std::string_view body = s;
  if (!body.empty() && body.front() == '+') body.remove_prefix(1);
  double value = 0.0;
  const auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  // For example "1e400" returns +HUGE_VAL and "-1e-400" returns -0.0. parse_value_text then clamps
  // an infinity into the row's range.
  if (ec == std::errc::result_out_of_range) {
    // Overflow or underflow: decide by the exponent's sign.
    const std::size_t e = body.find_first_of("eE");
    const bool negative_exponent = e != std::string_view::npos && e + 1 < body.size() && body[e + 1] == '-';
    const bool negative = !body.empty() && body.front() == '-';
    if (negative_exponent) return negative ? -0.0 : 0.0;
    return negative ? -HUGE_VAL : HUGE_VAL;
  }
  if (ec != std::errc() || ptr != body.data() + body.size()) return std::nullopt;
  return value;
}

// A fixed-point text that says zero never carries a minus sign.
std::string strip_negative_zero(std::string text) {
  // Drops the sign only when the rest is nothing but '0' and '.': "-0.00" becomes "0.00" and
  // "-0.01" is kept.
  if (!text.empty() && text.front() == '-' &&
      text.find_first_not_of("0.", 1) == std::string::npos) {
    text.erase(0, 1);
  }
  return text;
}

}  // namespace

std::optional<ParamClass> param_kind(std::uint32_t id) {
  // Bypass is tested before the continuous range. Continuous id n has index n - 1, switch ids
  // count from FIRST_SWITCH_ID, and ids at or past PARAM_COUNT are unknown.
  if (id == BYPASS_PARAM_ID) return ParamClass{ParamKind::Bypass, 0};
  if (id < FIRST_SWITCH_ID) return ParamClass{ParamKind::Continuous, id - 1};
  if (id < PARAM_COUNT) return ParamClass{ParamKind::Switch, id - FIRST_SWITCH_ID};
  return std::nullopt;
}

double normalized_to_plain(ParamKind kind, std::size_t index, double x) {
  // Switches and bypass snap at 0.5. A continuous value maps from 0..1 onto min..max in float and
  // then snaps to the step grid. For example, transpose at 0.52 gives 24 * 0.52 - 12 = 0.48, which
  // rounds to 0.
  if (kind != ParamKind::Continuous) return x >= 0.5 ? 1.0 : 0.0;
  const ParamSpec& row = continuous_spec(index);
  const float xf = static_cast<float>(clamp_low_nan(x, 0.0, 1.0));
  float v = (row.max - row.min) * xf + row.min;
  if (row.step > 0.0f) v = std::round(v / row.step) * row.step;
  // Clamped again because snapping can pass a bound that lies off the step grid.
  v = clamp_low_nan(v, row.min, row.max);
  return static_cast<double>(v);
}

double plain_to_normalized(ParamKind kind, std::size_t index, float v) {
  if (kind != ParamKind::Continuous) return v >= 0.5f ? 1.0 : 0.0;
  const ParamSpec& row = continuous_spec(index);
  const float span = row.max - row.min;
  // A zero-width or NaN span returns 0 instead of dividing. Otherwise the result is linear: amp
  // gain 6.2 on 0..10 gives 0.62.
  if (!(span > 0.0f)) return 0.0;
  const float c = clamp_low_nan(v, row.min, row.max);
  return static_cast<double>((c - row.min) / span);
}

float default_plain(ParamKind kind, std::size_t index) {
  switch (kind) {
    case ParamKind::Bypass:
      return 0.0f;
    case ParamKind::Switch:
      return switch_spec(index).default_on ? 1.0f : 0.0f;
    case ParamKind::Continuous:
      break;
  }
  return continuous_spec(index).default_value;
}

std::string value_text(ParamKind kind, std::size_t index, double v) {
  if (kind != ParamKind::Continuous) return v >= 0.5 ? "On" : "Off";
  const ParamSpec& row = continuous_spec(index);
  if (!row.labels.empty()) {
    // The inner clamp keeps the double inside float range before narrowing, and NaN ends at
    // row.min. The label index is the rounded offset from min, so saturator 1.6 shows "Squash".
    const float c = clamp_low_nan(static_cast<float>(clamp_low_nan(v, -1e30, 1e30)), row.min, row.max);
    const float r = std::round(c - row.min);
    const std::size_t i = r > 0.0f ? static_cast<std::size_t>(r) : 0;
    // An index past the label table falls back to the first label.
    return std::string(i < row.labels.size() ? row.labels[i] : row.labels[0]);
  }
  double c = clamp_low_nan(v, static_cast<double>(row.min), static_cast<double>(row.max));
  // A value that rounds to zero at the row's decimals prints as zero. Gate -0.04 at one decimal
  // gives round(-0.4) = 0, so the text is "0.0 dB", not "-0.0 dB".
  if (std::round(c * std::pow(10.0, row.decimals)) == 0.0) c = 0.0;
  std::string text = strip_negative_zero(fmt::format("{:.{}f}", c, row.decimals));
  if (!row.unit.empty()) {
    text += ' ';
    text += row.unit;
  }
  return text;
}

std::optional<double> parse_value_text(ParamKind kind, std::size_t index, std::string_view text) {
  text = trim(text);
  if (kind != ParamKind::Continuous) {
    // Switch text is matched case-insensitively after trimming, so " ON " and "False" both parse.
    // Anything else is rejected.
    for (std::string_view on : {"1", "on", "true"}) {
      if (equals_ascii_nocase(text, on)) return 1.0;
    }
    for (std::string_view off : {"0", "off", "false"}) {
      if (equals_ascii_nocase(text, off)) return 0.0;
    }
    return std::nullopt;
  }
  const ParamSpec& row = continuous_spec(index);
  for (std::size_t i = 0; i < row.labels.size(); ++i) {
    // Labels are tried before numbers and yield min plus the label's index: "-3 st" is entry 9,
    // giving -12 + 9 = -3.
    if (equals_ascii_nocase(text, row.labels[i])) return static_cast<double>(row.min) + static_cast<double>(i);
  }
  // The unit suffix is stripped case-sensitively and the rest is trimmed again. So "6 ms" becomes
  // "6", but "6 MS" fails to parse.
  if (!row.unit.empty() && text.size() >= row.unit.size() &&
      text.substr(text.size() - row.unit.size()) == row.unit) {
    text = trim(text.substr(0, text.size() - row.unit.size()));
  }
  const auto number = parse_decimal(text);
  if (!number) return std::nullopt;
  // Clamped to the row's range, which also turns a HUGE_VAL overflow into max.
  return std::clamp(*number, static_cast<double>(row.min), static_cast<double>(row.max));
}

std::vector<std::pair<std::string_view, std::uint32_t>> param_descriptor_list(std::size_t a, std::size_t b) {
  std::vector<std::pair<std::string_view, std::uint32_t>> out;
  for (std::size_t i = a; i < b; ++i) {
    // Pairs each key in [a, b) with its id, index + 1. An index past the table aborts through
    // continuous_spec.
    out.emplace_back(continuous_spec(i).key, static_cast<std::uint32_t>(i + 1));
  }
  return out;
}

std::vector<std::pair<std::string_view, std::uint32_t>> switch_descriptor_list(std::size_t a, std::size_t b) {
  std::vector<std::pair<std::string_view, std::uint32_t>> out;
  for (std::size_t i = a; i < b; ++i) {
    // Ids count from FIRST_SWITCH_ID in chain switch order, and each key comes from the row found
    // for that switch.
    out.emplace_back(switch_spec(i).key, static_cast<std::uint32_t>(i + FIRST_SWITCH_ID));
  }
  return out;
}

std::string control_name(std::size_t index) {
  if (index >= kContinuousCount) fatal("control index out of range");
  return std::string(continuous_spec(index).name);
}

std::vector<std::pair<std::string, float>> named_control_values(std::span<const float> values, std::size_t a,
                                                                std::size_t b) {
  std::vector<std::pair<std::string, float>> out;
  // Stops at b or at the end of values, whichever comes first.
  for (std::size_t i = a; i < b && i < values.size(); ++i) out.emplace_back(control_name(i), values[i]);
  return out;
}

std::vector<std::pair<std::string, float>> keyed_values(std::span<const std::string_view> keys,
                                                        std::span<const float> values, std::size_t a,
                                                        std::size_t b) {
  std::vector<std::pair<std::string, float>> out;
  // Bounded by b and by both spans, so spans of different lengths are never read past their ends.
  for (std::size_t i = a; i < b && i < keys.size() && i < values.size(); ++i) {
    out.emplace_back(std::string(keys[i]), values[i]);
  }
  return out;
}

}  // namespace tarrow_plugin
