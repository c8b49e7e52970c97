#include <array>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <system_error>

#include "json_tree.hpp"
#include "service_proto/coding.hpp"

namespace service_proto {

namespace {

using detail::Node;
using Kind = Node::Kind;

// The members of a record or message, matched to its fields by name (object
// form) or by position (array form). A field that was not given is null.
template <std::size_t N>
using Slots = std::array<const Node*, N>;

template <std::size_t N>
bool match_fields(const Node& node, const std::array<const char*, N>& names, Slots<N>& slots,
                  std::size_t first_position = 0) {
  slots.fill(nullptr);
  if (node.kind == Kind::Object) {
    for (const auto& [key, value] : node.members) {
      for (std::size_t k = 0; k < N; ++k) {
        if (key == names[k]) {
          if (slots[k] != nullptr) return false;  // a field given twice
          slots[k] = &value;
          break;
        }
      }
      // Keys that name no field are ignored, repeated or not.
    }
    return true;
  }
  if (node.kind == Kind::Array) {
    if (node.items.size() != first_position + N) return false;
    for (std::size_t k = 0; k < N; ++k) slots[k] = &node.items[first_position + k];
    return true;
  }
  return false;
}

bool is_null(const Node* node) { return node == nullptr || node->kind == Kind::Null; }

bool read_u64(const Node* node, std::uint64_t& out) {
  if (node == nullptr || node->kind != Kind::Number || !node->integer_form || node->text.front() == '-') return false;
  const auto* end = node->text.data() + node->text.size();
  const auto res = std::from_chars(node->text.data(), end, out);
  return res.ec == std::errc() && res.ptr == end;
}

bool read_u32(const Node* node, std::uint32_t& out) {
  std::uint64_t wide;
  if (!read_u64(node, wide) || wide > std::numeric_limits<std::uint32_t>::max()) return false;
  out = static_cast<std::uint32_t>(wide);
  return true;
}

// Nearest float of a double, or nothing when it lies beyond the float range
// (it would round to an infinity). An infinity is written as null, which no
// reader takes, so a value that read as one could never be written back;
// such a number is refused like an integer out of its range.
std::optional<float> narrow_to_f32(double d) {
  constexpr double round_to_infinity = 0x1.ffffffp127;  // half an ulp above FLT_MAX
  if (std::fabs(d) >= round_to_infinity) return std::nullopt;
  if (std::fabs(d) > static_cast<double>(FLT_MAX)) return std::signbit(d) ? -FLT_MAX : FLT_MAX;
  return static_cast<float>(d);
}

bool read_f32(const Node* node, float& out) {
  if (node == nullptr || node->kind != Kind::Number) return false;
  if (!node->integer_form) {
    const auto narrowed = narrow_to_f32(node->number);
    if (!narrowed) return false;
    out = *narrowed;
    return true;
  }
  // An integer is rounded straight from its digits, not by way of a double;
  // one beyond the float range is refused (see narrow_to_f32).
  const auto* end = node->text.data() + node->text.size();
  const auto res = std::from_chars(node->text.data(), end, out);
  return res.ec == std::errc() && res.ptr == end;
}

bool read_string(const Node* node, std::string& out) {
  if (node == nullptr || node->kind != Kind::String) return false;
  out = node->text;
  return true;
}

bool read_optional_string(const Node* node, std::optional<std::string>& out) {
  if (is_null(node)) {
    out.reset();
    return true;
  }
  std::string text;
  if (!read_string(node, text)) return false;
  out = std::move(text);
  return true;
}

bool read_string_list(const Node* node, std::vector<std::string>& out) {
  if (node == nullptr || node->kind != Kind::Array) return false;
  out.clear();
  out.reserve(node->items.size());
  for (const auto& item : node->items) {
    if (item.kind != Kind::String) return false;
    out.push_back(item.text);
  }
  return true;
}

Value to_value(const Node& node) {
  switch (node.kind) {
    case Kind::Null:
      return Value(nullptr);
    case Kind::Bool:
      return Value(node.boolean);
    case Kind::String:
      return Value(node.text);
    case Kind::Number: {
      if (node.integer_form) {
        const auto* begin = node.text.data();
        const auto* end = begin + node.text.size();
        if (node.text.front() != '-') {
          std::uint64_t u;
          const auto res = std::from_chars(begin, end, u);
          if (res.ec == std::errc() && res.ptr == end) return Value(u);
        } else if (node.text != "-0") {
          std::int64_t i;
          const auto res = std::from_chars(begin, end, i);
          if (res.ec == std::errc() && res.ptr == end) return Value(i);
        }
      }
      return Value(node.number);
    }
    case Kind::Array: {
      Value out = Value::array();
      for (const auto& item : node.items) out.push_back(to_value(item));
      return out;
    }
    case Kind::Object: {
      // A repeated key keeps its last value.
      Value out = Value::object();
      for (const auto& [key, value] : node.members) out[key] = to_value(value);
      return out;
    }
  }
  return Value(nullptr);
}

bool read_value(const Node* node, Value& out) {
  if (node == nullptr) return false;  // required, though null itself is a value
  out = to_value(*node);
  return true;
}

bool read_track_analysis(const Node* node, TrackAnalysis& out) {
  static constexpr std::array<const char*, 6> names{"bands_db", "lufs", "peak_db", "crest_db", "width", "revision"};
  if (node == nullptr) return false;
  Slots<6> s;
  if (!match_fields(*node, names, s)) return false;
  const Node* bands = s[0];
  if (bands == nullptr || bands->kind != Kind::Array || bands->items.size() != kBandCount) return false;
  for (std::size_t k = 0; k < kBandCount; ++k)
    if (!read_f32(&bands->items[k], out.bands_db[k])) return false;
  return read_f32(s[1], out.lufs) && read_f32(s[2], out.peak_db) && read_f32(s[3], out.crest_db) &&
         read_f32(s[4], out.width) && read_u64(s[5], out.revision);
}

bool read_optional_track_analysis(const Node* node, std::optional<TrackAnalysis>& out) {
  if (is_null(node)) {
    out.reset();
    return true;
  }
  TrackAnalysis analysis;
  if (!read_track_analysis(node, analysis)) return false;
  out = analysis;
  return true;
}

bool read_instance_context(const Node* node, InstanceContext& out) {
  static constexpr std::array<const char*, 4> names{"product", "track_name", "host", "project_id"};
  if (node == nullptr) return false;
  Slots<4> s;
  return match_fields(*node, names, s) && read_string(s[0], out.product) &&
         read_optional_string(s[1], out.track_name) && read_optional_string(s[2], out.host) &&
         read_optional_string(s[3], out.project_id);
}

bool read_instance_summary(const Node& node, InstanceSummary& out) {
  static constexpr std::array<const char*, 4> names{"instance", "context", "abilities", "analysis"};
  Slots<4> s;
  return match_fields(node, names, s) && read_string(s[0], out.instance) && read_instance_context(s[1], out.context) &&
         read_string_list(s[2], out.abilities) && read_optional_track_analysis(s[3], out.analysis);
}

// Finds the tag of a message: the "cmd"/"reply" member of an object (exactly
// once, a string) or the first element of an array.
const std::string* find_tag(const Node& root, const char* tag_key) {
  if (root.kind == Kind::Object) {
    const Node* tag = nullptr;
    for (const auto& [key, value] : root.members) {
      if (key == tag_key) {
        if (tag != nullptr) return nullptr;
        tag = &value;
      }
    }
    if (tag == nullptr || tag->kind != Kind::String) return nullptr;
    return &tag->text;
  }
  if (root.kind == Kind::Array) {
    if (root.items.empty() || root.items.front().kind != Kind::String) return nullptr;
    return &root.items.front().text;
  }
  return nullptr;
}

// Fields of a variant: in array form they follow the tag at position 1.
template <std::size_t N>
bool variant_fields(const Node& root, const std::array<const char*, N>& names, Slots<N>& slots) {
  return match_fields(root, names, slots, root.kind == Kind::Array ? 1 : 0);
}

// A variant without fields: any object, or exactly the one-element array.
bool empty_variant(const Node& root) { return root.kind == Kind::Object || root.items.size() == 1; }

std::optional<Request> decode_request(const Node& root) {
  const std::string* tag = find_tag(root, "cmd");
  if (tag == nullptr) return std::nullopt;
  if (*tag == "register") {
    static constexpr std::array<const char*, 4> names{"protocol", "instance", "context", "abilities"};
    Slots<4> s;
    request::Register m;
    if (variant_fields(root, names, s) && read_u32(s[0], m.protocol) && read_string(s[1], m.instance) &&
        read_instance_context(s[2], m.context) && read_string_list(s[3], m.abilities))
      return m;
  } else if (*tag == "publish") {
    static constexpr std::array<const char*, 2> names{"instance", "analysis"};
    Slots<2> s;
    request::Publish m;
    if (variant_fields(root, names, s) && read_string(s[0], m.instance) && read_track_analysis(s[1], m.analysis))
      return m;
  } else if (*tag == "snapshot") {
    if (empty_variant(root)) return request::Snapshot{};
  } else if (*tag == "invoke") {
    static constexpr std::array<const char*, 4> names{"id", "instance", "ability", "args"};
    Slots<4> s;
    request::Invoke m;
    if (variant_fields(root, names, s) && read_u64(s[0], m.id) && read_string(s[1], m.instance) &&
        read_string(s[2], m.ability) && read_value(s[3], m.args))
      return m;
  } else if (*tag == "unregister") {
    static constexpr std::array<const char*, 1> names{"instance"};
    Slots<1> s;
    request::Unregister m;
    if (variant_fields(root, names, s) && read_string(s[0], m.instance)) return m;
  }
  return std::nullopt;
}

std::optional<Response> decode_response(const Node& root) {
  const std::string* tag = find_tag(root, "reply");
  if (tag == nullptr) return std::nullopt;
  if (*tag == "registered") {
    static constexpr std::array<const char*, 1> names{"protocol"};
    Slots<1> s;
    response::Registered m;
    if (variant_fields(root, names, s) && read_u32(s[0], m.protocol)) return m;
  } else if (*tag == "snapshot") {
    static constexpr std::array<const char*, 2> names{"instances", "mix"};
    Slots<2> s;
    response::Snapshot m;
    if (!variant_fields(root, names, s) || s[0] == nullptr || s[0]->kind != Kind::Array) return std::nullopt;
    m.instances.resize(s[0]->items.size());
    for (std::size_t k = 0; k < m.instances.size(); ++k)
      if (!read_instance_summary(s[0]->items[k], m.instances[k])) return std::nullopt;
    if (read_optional_track_analysis(s[1], m.mix)) return m;
  } else if (*tag == "invoked") {
    static constexpr std::array<const char*, 2> names{"id", "result"};
    Slots<2> s;
    response::Invoked m;
    if (variant_fields(root, names, s) && read_u64(s[0], m.id) && read_value(s[1], m.result)) return m;
  } else if (*tag == "ok") {
    if (empty_variant(root)) return response::Ok{};
  } else if (*tag == "error") {
    static constexpr std::array<const char*, 2> names{"id", "message"};
    Slots<2> s;
    response::Error m;
    if (!variant_fields(root, names, s)) return std::nullopt;
    if (!is_null(s[0])) {
      std::uint64_t id;
      if (!read_u64(s[0], id)) return std::nullopt;
      m.id = id;
    }
    if (read_string(s[1], m.message)) return m;
  }
  return std::nullopt;
}

}  // namespace

std::optional<Request> parse_request(std::string_view line) {
  const auto root = detail::parse_tree(line);
  if (!root) return std::nullopt;
  return decode_request(*root);
}

std::optional<Response> parse_response(std::string_view line) {
  const auto root = detail::parse_tree(line);
  if (!root) return std::nullopt;
  return decode_response(*root);
}

}  // namespace service_proto
