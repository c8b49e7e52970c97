#include "strict_json/strict_json.hpp"

#include <charconv>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

namespace strict_json {
namespace {

// The nesting and duplicate-member rules, checked while reading, before
// anything deep or repeated is built. Shared by every reader here.
class Rules {
 public:
  explicit Rules(const Limits& limits) : limits_(limits) {}

  bool open() {
    if (frames_.size() + 1 > limits_.max_depth) return fail("nesting deeper than " + std::to_string(limits_.max_depth));
    frames_.emplace_back();
    return true;
  }
  void close() { frames_.pop_back(); }
  bool key(const std::string& k) {
    if (limits_.reject_duplicates && !frames_.back().insert(k).second) return fail("duplicate member \"" + k + "\"");
    return true;
  }
  bool fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }
  const std::string& error() const { return error_; }

 private:
  const Limits& limits_;
  // The member names seen in each open object (and an empty set per array).
  std::vector<std::set<std::string>> frames_;
  std::string error_;
};

// Builds the document from SAX events.
template <class Json>
class DomBuilder : public nlohmann::json_sax<Json> {
 public:
  using number_integer_t = typename Json::number_integer_t;
  using number_unsigned_t = typename Json::number_unsigned_t;
  using number_float_t = typename Json::number_float_t;
  using string_t = typename Json::string_t;
  using binary_t = typename Json::binary_t;

  DomBuilder(Json& root, const Limits& limits) : root_(root), rules_(limits) {}

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool v) override { return put(Json(v)); }
  bool number_integer(number_integer_t v) override { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
  bool string(string_t& v) override { return put(Json(std::move(v))); }
  bool binary(binary_t&) override { return rules_.fail("binary values are not JSON"); }

  bool start_object(std::size_t) override { return open(Json::object()); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    if (!rules_.key(k)) return false;
    pending_key_ = std::move(k);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    return rules_.fail(ex.what());
  }

  const std::string& error() const { return rules_.error(); }

 private:
  // Places a finished value into the current container (or at the root) and
  // returns where it now lives.
  Json* place(Json&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    Json& slot = parent[pending_key_];
    slot = std::move(v);
    return &slot;
  }

  bool put(Json&& v) {
    place(std::move(v));
    return true;
  }

  bool open(Json&& container) {
    if (!rules_.open()) return false;
    stack_.push_back(place(std::move(container)));
    return true;
  }

  bool close() {
    rules_.close();
    stack_.pop_back();
    return true;
  }

  Json& root_;
  Rules rules_;
  std::vector<Json*> stack_;
  string_t pending_key_;
};

// The nearest double of a number's text, independent of the C library's
// conversion (nlohmann uses strtod, whose rounding and locale vary).
// Nothing for a number too large for a double; a zero of its sign for one
// too small.
std::optional<double> number_from_text(std::string_view text) {
  double value = 0.0;
  const auto res = std::from_chars(text.data(), text.data() + text.size(), value);
  if (res.ec == std::errc() && res.ptr == text.data() + text.size()) return value;
  if (res.ec != std::errc::result_out_of_range) return std::nullopt;
  // Out of range: an underflow when the exponent is negative and no
  // integer digit but zero came before the point.
  const auto e = text.find_first_of("eE");
  const std::string_view mantissa = text.substr(0, e);
  const bool negative_exponent = e != std::string_view::npos && text.substr(e + 1).starts_with('-');
  const bool small_mantissa = mantissa.find_first_of("123456789") > mantissa.find('.');
  if (!negative_exponent && !small_mantissa) return std::nullopt;
  return text.starts_with('-') ? -0.0 : 0.0;
}

// Hands the events of the SAX interface on to an Events handler under the
// rules above.
class EventsAdapter : public nlohmann::json_sax<nlohmann::json> {
 public:
  EventsAdapter(Events& events, const Limits& limits) : events_(events), rules_(limits) {}

  bool null() override { return handled(events_.null()); }
  bool boolean(bool v) override { return handled(events_.boolean(v)); }
  bool number_unsigned(number_unsigned_t v) override { return handled(events_.number_unsigned(v)); }
  bool number_integer(number_integer_t v) override {
    // nlohmann reads "-0" as the signed integer 0 (and "0" as unsigned):
    // a negative zero, which no integer holds.
    if (v == 0) return handled(events_.number_float(-0.0, "-0"));
    return handled(events_.number_integer(v));
  }
  bool number_float(number_float_t, const string_t& text) override {
    // nlohmann puts the locale's decimal point into the text it hands on.
    std::string plain = text;
    for (char& c : plain)
      if (!(c >= '0' && c <= '9') && c != '-' && c != '+' && c != 'e' && c != 'E') c = '.';
    const auto value = number_from_text(plain);
    if (!value) return rules_.fail("number out of range");
    return handled(events_.number_float(*value, plain));
  }
  bool string(string_t& v) override { return handled(events_.string(v)); }
  bool binary(binary_t&) override { return rules_.fail("binary values are not JSON"); }
  bool key(string_t& k) override { return rules_.key(k) && handled(events_.key(k)); }
  bool start_object(std::size_t) override { return rules_.open() && handled(events_.start_object()); }
  bool end_object() override {
    rules_.close();
    return handled(events_.end_object());
  }
  bool start_array(std::size_t) override { return rules_.open() && handled(events_.start_array()); }
  bool end_array() override {
    rules_.close();
    return handled(events_.end_array());
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    return rules_.fail(ex.what());
  }

  const std::string& error() const { return rules_.error(); }

 private:
  bool handled(bool ok) { return ok || rules_.fail("stopped by the reader"); }

  Events& events_;
  Rules rules_;
};

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// nlohmann skips a leading UTF-8 byte-order mark. None of the texts we read
// may carry one (only JSON white space may surround the value, and a JSON
// text sent between programs must not start with a mark), and the other
// readers of outside input refuse it, so this one does too.
template <class Json, class Sax>
bool run(std::string_view text, Sax& sax, std::string* error) {
  if (text.starts_with(kByteOrderMark)) {
    if (error != nullptr) *error = "byte-order mark before the value";
    return false;
  }
  bool ok = false;
  try {
    ok = Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, true);
  } catch (const std::exception& ex) {
    if (error != nullptr) *error = ex.what();
    return false;
  }
  if (!ok && error != nullptr) *error = sax.error().empty() ? "invalid JSON" : sax.error();
  return ok;
}

template <class Json>
std::optional<Json> parse_as(std::string_view text, std::string* error, const Limits& limits) {
  Json root;
  DomBuilder<Json> builder(root, limits);
  if (!run<Json>(text, builder, error)) return std::nullopt;
  return root;
}

}  // namespace

std::optional<nlohmann::json> parse(std::string_view text, std::string* error, const Limits& limits) {
  return parse_as<nlohmann::json>(text, error, limits);
}

std::optional<nlohmann::ordered_json> parse_ordered(std::string_view text, std::string* error,
                                                    const Limits& limits) {
  return parse_as<nlohmann::ordered_json>(text, error, limits);
}

bool read_events(std::string_view text, Events& events, const Limits& limits, std::string* error) {
  EventsAdapter adapter(events, limits);
  return run<nlohmann::json>(text, adapter, error);
}

std::string dump(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string dump(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<std::uint64_t> as_u64(const nlohmann::json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    if (v >= 0) return static_cast<std::uint64_t>(v);
  }
  return std::nullopt;
}

std::optional<std::int64_t> as_i64(const nlohmann::json& value) {
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(v);
    return std::nullopt;
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::uint32_t> as_u32(const nlohmann::json& value) {
  const auto v = as_u64(value);
  if (!v || *v > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

}  // namespace strict_json
