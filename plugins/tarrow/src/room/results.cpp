/*
 * Turns the room's proposals, observations and expectations into Value objects for the client,
 * writing members only through these functions. It also provides the text helpers the abilities
 * use: a quoted form of names with escapes, fixed-point number text, and a conversion of proposed
 * values to the 0..1 range. Non-finite numbers become null, so no NaN or infinity is placed into
 * the output.
 */
#include "tarrow_plugin/room/results.hpp"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "service_proto/coding.hpp"
#include "service_proto/framing.hpp"
#include "tarrow_plugin/extensions.hpp"
#include "tarrow_plugin/params.hpp"

namespace tarrow_plugin::room {
namespace {

Value map_value(const NamedValues& map) {
  Value out = Value::object();
  for (const auto& [name, v] : map) out[name] = number_value(v);
  return out;
}

// Characters shown escaped although they are valid text: the C0 and C1
// controls, DEL and the invisible format and separator characters.
bool printable(char32_t c) {
  // Covers the C0 controls below 0x20, DEL, and the C1 block up to 0x9f.
  if (c < 0x20 || (c >= 0x7f && c < 0xa0)) return false;
  if (c == 0xad || (c >= 0x200b && c <= 0x200f) || (c >= 0x2028 && c <= 0x202e) || (c >= 0x2060 && c <= 0x206f) ||
      c == 0xfeff || (c >= 0xfff9 && c <= 0xfffb)) {
    return false;
  }
  return true;
}

}  // namespace

// NaN and infinities become null; every other float is widened to double.
Value number_value(float x) { return std::isfinite(x) ? Value(static_cast<double>(x)) : Value(nullptr); }

Value analysis_to_value(const TrackAnalysis& analysis) { return service_proto::track_analysis_value(analysis); }

Value expectation_to_value(const Expectation& e) {
  Value out = Value::object();
  out["after"] = number_value(e.after);
  out["before"] = number_value(e.before);
  out["lower_is_better"] = e.lower_is_better;
  out["measure"] = e.measure;
  return out;
}

// expects and normalized appear only when set; the other members are always written.
Value proposal_to_value(const Proposal& p) {
  Value out = Value::object();
  out["ability"] = p.ability;
  out["confidence"] = number_value(p.confidence);
  if (p.expects) out["expects"] = expectation_to_value(*p.expects);
  if (!p.normalized.empty()) out["normalized"] = map_value(p.normalized);
  out["product"] = p.product;
  out["why"] = p.why;
  out["would_change"] = map_value(p.would_change);
  return out;
}

Value observation_to_value(const Observation& o) {
  Value out = Value::object();
  out["hears"] = analysis_to_value(o.hears);
  out["params"] = map_value(o.params);
  out["product"] = o.product;
  out["summary"] = o.summary;
  return out;
}

Proposal unchanged_proposal(std::string_view product, std::string_view ability, std::string_view why) {
  Proposal p;
  p.product = product;
  p.ability = ability;
  p.why = why;
  return p;
}

// An id with no kind gives an empty name; otherwise param_kind chooses between the bypass, a
// continuous spec and a switch spec.
std::string_view param_display_name(std::uint32_t id) {
  const auto cls = param_kind(id);
  if (!cls) return {};
  switch (cls->kind) {
    case ParamKind::Bypass:
      return "Bypass";
    case ParamKind::Continuous:
      return continuous_spec(cls->index).name;
    case ParamKind::Switch:
      return switch_spec(cls->index).name;
  }
  return {};
}

// Walks every parameter id and keeps only the names found in would_change, so unknown names are
// dropped. Continuous values are clamped and scaled: 6 on a -24..24 control gives 30 / 48 = 0.625,
// and a zero span gives 0. Switches become 1 at 0.5 or above and 0 below.
NamedValues normalized_map(const NamedValues& would_change) {
  NamedValues out;
  for (std::uint32_t id = 0; id < PARAM_COUNT; ++id) {
    const std::string name(param_display_name(id));
    const auto found = would_change.find(name);
    if (found == would_change.end()) continue;
    const float v = found->second;
    const auto cls = param_kind(id);
    if (cls->kind == ParamKind::Continuous) {
      const ParamSpec& row = continuous_spec(cls->index);
      const float span = row.max - row.min;
      const float clamped = v < row.min ? row.min : (v > row.max ? row.max : v);
      out[name] = span > 0.0f ? (clamped - row.min) / span : 0.0f;
    } else {
      out[name] = v >= 0.5f ? 1.0f : 0.0f;
    }
  }
  return out;
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  std::size_t at = 0;
  while (at < text.size()) {
    char32_t c = 0;
    std::size_t len = service_proto::decode_utf8_at(text, at, c);
    if (len == 0) {  // not text: show the byte
      c = static_cast<unsigned char>(text[at]);
      len = 1;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case 0: out += "\\0"; break;
      default:
        if (printable(c)) {
          out.append(text.substr(at, len));
        } else {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        }
    }
    at += len;
  }
  out += '"';
  return out;
}

// Writes exactly decimals digits after the point, so 3.14159 at one decimal gives 3.1; any
// to_chars error yields the text NaN.
std::string fixed(float value, int decimals) {
  char buffer[64];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(value), std::chars_format::fixed,
                               decimals);
  if (r.ec != std::errc()) return "NaN";
  return std::string(buffer, r.ptr);
}

}  // namespace tarrow_plugin::room
