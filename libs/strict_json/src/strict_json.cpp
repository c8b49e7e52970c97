/*
 * Implements parse(), parse_ordered(), dump() and the whole-number readers on top of nlohmann's
 * SAX parser. run() refuses a leading byte-order mark, then drives sax_parse in strict mode into a
 * DomBuilder, which checks depth and duplicate members through detail::Rules as each container
 * opens or key arrives. DomBuilder keeps a stack of pointers to the containers still open inside
 * the root and places each finished value into the innermost one. Failures from the parser, the
 * rules or a thrown exception all end as an empty result with a message.
 */
#include "strict_json/strict_json.hpp"

#include <set>
#include <utility>
#include <vector>

#include "rules.hpp"

namespace strict_json {
namespace {

// Builds the document from SAX events, under the reading rules (rules.hpp).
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
    // rules_.key() has already copied the name into its set, so moving it here leaves the
    // duplicate check intact.
    pending_key_ = std::move(k);
    return true;
  }

  // nlohmann's own message becomes the reported error; returning false ends the parse.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    return rules_.fail(ex.what());
  }

  const std::string& error() const { return rules_.error(); }

 private:
  // Places a finished value into the current container (or at the root) and
  // returns where it now lives.
  Json* place(Json&& v) {
    // Only the innermost open container gains members, so pointers on stack_ to the outer ones
    // stay valid while it fills.
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    // With duplicates allowed, operator[] finds the existing member and the later value replaces
    // it: {"a":1,"a":2} yields a = 2.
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
  detail::Rules rules_;
  std::vector<Json*> stack_;
  string_t pending_key_;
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
    // The final true asks for strict parsing, so anything but white space after the value, as in
    // "1 2", is an error.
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

std::string dump(const nlohmann::json& value) {
  // Indent -1 gives compact output; ensure_ascii false writes non-ASCII UTF-8 as it is, and the
  // replace handler substitutes invalid bytes instead of throwing.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string dump(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Unsigned values pass, signed ones only when non-negative; floats, even whole ones such as 1.0,
// and non-numbers give nothing.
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
    // Unsigned values above INT64_MAX cannot be represented and give nothing.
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
