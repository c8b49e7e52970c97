#include "tarrow_plugin/saved_state.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

namespace tarrow_plugin {
namespace {

constexpr std::size_t kMaxDepth = 127;

// A finite double as the nearest float, saturating at the float range.
float narrow_saturating(double v) {
  constexpr double kMax = std::numeric_limits<float>::max();
  if (v > kMax) return std::numeric_limits<float>::max();
  if (v < -kMax) return std::numeric_limits<float>::lowest();
  return static_cast<float>(v);
}

void append_json_string(std::string& out, std::string_view text) {
  // Escaped as JSON requires; invalid UTF-8 is replaced rather than thrown on.
  out += nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Reads the document event by event: the four known members are checked as
// they arrive, everything else is skipped whatever it holds.
class StateReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::optional<SavedState> result() const {
    if (failed_ || !done_) return std::nullopt;
    return state_;
  }

  bool null() override { return scalar(Scalar::Null); }
  bool boolean(bool v) override {
    bool_value_ = v;
    return scalar(Scalar::Bool);
  }
  bool number_integer(number_integer_t v) override { return number(static_cast<double>(v)); }
  bool number_unsigned(number_unsigned_t v) override { return number(static_cast<double>(v)); }
  bool number_float(number_float_t v, const string_t&) override { return number(v); }
  bool string(string_t& v) override {
    string_value_ = std::move(v);
    return scalar(Scalar::String);
  }
  bool binary(binary_t&) override { return fail(); }

  bool start_object(std::size_t) override { return open(true); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    if (depth_ != 1) return true;  // inside a skipped value
    field_ = Field::Unknown;
    if (k == "bypass") field_ = Field::Bypass;
    if (k == "params") field_ = Field::Params;
    if (k == "switches") field_ = Field::Switches;
    if (k == "ui_state") field_ = Field::UiState;
    if (field_ != Field::Unknown) {
      const auto bit = 1u << static_cast<unsigned>(field_);
      if (seen_ & bit) return fail();
      seen_ |= bit;
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return fail();
  }

 private:
  enum class Field : unsigned { Bypass = 0, Params = 1, Switches = 2, UiState = 3, Unknown = 4 };
  enum class Scalar { Null, Bool, Number, String };

  bool fail() {
    failed_ = true;
    return false;
  }

  // Which of the four fields the value now starting at depth 1 belongs to.
  Field top_field() {
    if (top_is_object_) return field_;
    if (position_ >= 4) return Field::Unknown;  // caught as an error in element()
    return static_cast<Field>(position_);
  }

  bool element() {
    // Called for every value that starts directly inside the top container.
    if (!top_is_object_) {
      if (position_ >= 4) return fail();
    }
    return true;
  }

  bool scalar(Scalar kind) {
    if (depth_ == 0) return fail();  // a bare scalar is not a document
    if (depth_ == 1) {
      if (!element()) return false;
      const Field f = top_field();
      bool ok = true;
      switch (f) {
        case Field::Bypass:
          ok = kind == Scalar::Bool;
          state_.bypass = bool_value_;
          break;
        case Field::UiState:
          ok = kind == Scalar::String;
          state_.ui_state = string_value_;
          break;
        case Field::Params:
        case Field::Switches:
          ok = false;  // must be arrays
          break;
        case Field::Unknown:
          break;
      }
      ++position_;
      return ok ? true : fail();
    }
    if (depth_ == 2 && array_target_ != nullptr) {
      if (kind != Scalar::Number) return fail();
      array_target_->push_back(number_value_);
    }
    return true;
  }

  bool number(double v) {
    if (!std::isfinite(v)) return fail();  // out of the double range
    number_value_ = narrow_saturating(v);
    return scalar(Scalar::Number);
  }

  bool open(bool is_object) {
    if (depth_ + 1 > kMaxDepth) return fail();
    if (depth_ == 0) {
      top_is_object_ = is_object;
    } else if (depth_ == 1) {
      if (!element()) return false;
      const Field f = top_field();
      array_target_ = nullptr;
      if (f == Field::Params || f == Field::Switches) {
        if (is_object) return fail();
        array_target_ = f == Field::Params ? &state_.params : &state_.switches;
        array_target_->clear();
      } else if (f != Field::Unknown) {
        return fail();  // the bypass and the UI state are scalars
      }
      ++position_;
    } else if (depth_ == 2 && array_target_ != nullptr) {
      return fail();  // array elements must be numbers
    }
    ++depth_;
    return true;
  }

  bool close() {
    --depth_;
    if (depth_ == 1) array_target_ = nullptr;
    if (depth_ == 0) done_ = true;
    return true;
  }

  SavedState state_;
  std::size_t depth_ = 0;
  bool top_is_object_ = false;
  std::size_t position_ = 0;  // elements seen in the top array
  Field field_ = Field::Unknown;
  unsigned seen_ = 0;
  std::vector<float>* array_target_ = nullptr;
  bool bool_value_ = false;
  float number_value_ = 0.0f;
  std::string string_value_;
  bool failed_ = false;
  bool done_ = false;
};

bool json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::string format_state_number(float v) {
  if (!std::isfinite(v)) v = 0.0f;  // the store never holds one; keep the document valid regardless
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  std::string text(buf, res.ptr);
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

std::string write_saved_state(const ParamValues& values, std::string_view ui_state) {
  std::string out;
  out.reserve(1024 + ui_state.size());
  out += "{\"bypass\":";
  out += values.bypass ? "true" : "false";
  out += ",\"params\":[";
  for (std::size_t i = 0; i < kContinuousCount; ++i) {
    if (i) out += ',';
    out += format_state_number(values.values[i]);
  }
  out += "],\"switches\":[";
  for (std::size_t i = 0; i < kSwitchCount; ++i) {
    if (i) out += ',';
    out += format_state_number(values.values[kContinuousCount + i]);
  }
  out += "],\"ui_state\":";
  append_json_string(out, ui_state);
  out += '}';
  return out;
}

std::optional<SavedState> read_saved_state(std::string_view bytes) {
  // Only JSON white space may surround the value (the parser itself would
  // accept a few more characters).
  std::size_t b = 0, e = bytes.size();
  while (b < e && json_space(bytes[b])) ++b;
  while (e > b && json_space(bytes[e - 1])) --e;
  if (b == e) return std::nullopt;
  const std::string_view body = bytes.substr(b, e - b);
  if (body.front() != '{' && body.front() != '[') return std::nullopt;
  StateReader reader;
  try {
    nlohmann::json::sax_parse(body.begin(), body.end(), &reader, nlohmann::detail::input_format_t::json, true);
  } catch (...) {
    return std::nullopt;
  }
  return reader.result();
}

ParamValues saved_state_values(const SavedState& state) {
  ParamValues out;
  for (std::size_t i = 0; i < kContinuousCount; ++i) out.values[i] = default_plain(ParamKind::Continuous, i);
  for (std::size_t i = 0; i < kSwitchCount; ++i) {
    out.values[kContinuousCount + i] = default_plain(ParamKind::Switch, i);
  }
  const std::size_t np = std::min(state.params.size(), kContinuousCount);
  for (std::size_t i = 0; i < np; ++i) out.values[i] = state.params[i];
  const std::size_t ns = std::min(state.switches.size(), kSwitchCount);
  for (std::size_t i = 0; i < ns; ++i) out.values[kContinuousCount + i] = state.switches[i];
  out.bypass = state.bypass;
  return out;
}

}  // namespace tarrow_plugin
