#pragma once

// What the room abilities answer with: observations of what an instance hears
// and how it is set, proposals of changes with the measure that checks them,
// and their JSON forms. Maps are keyed by parameter display names ("Amp Gain")
// in bytewise order; every f32 goes out widened to a double, non-finite ones
// as null.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "service_proto/messages.hpp"

namespace tarrow_plugin::room {

using Value = service_proto::Value;
using TrackAnalysis = service_proto::TrackAnalysis;
// std::less<std::string> compares bytes as unsigned char: the order the
// results are written in.
using NamedValues = std::map<std::string, float>;

inline constexpr std::string_view PRODUCT = "quillon-tarrow";

struct Expectation {
  std::string measure;
  float before = 0.0f;
  float after = 0.0f;
  bool lower_is_better = true;
};

struct Proposal {
  std::string product;
  std::string ability;
  std::string why;
  std::optional<Expectation> expects;
  NamedValues would_change;
  NamedValues normalized;
  float confidence = 0.0f;
};

struct Observation {
  std::string product;
  std::string summary;
  TrackAnalysis hears;
  NamedValues params;
};

Value number_value(float x);
Value analysis_to_value(const TrackAnalysis& analysis);
Value expectation_to_value(const Expectation& expectation);
Value proposal_to_value(const Proposal& proposal);
Value observation_to_value(const Observation& observation);

// No change proposed: confidence 0, nothing to change, no expectation.
Proposal unchanged_proposal(std::string_view product, std::string_view ability, std::string_view why);

// The would_change map in host terms: continuous controls as their position in
// their range (0..1), the bypass and switches as 1 or 0; names that are no
// parameter are left out.
NamedValues normalized_map(const NamedValues& would_change);

// The display name of host parameter `id` (0..84).
std::string_view param_display_name(std::uint32_t id);

// `text` between double quotes with ", \, tab, CR, LF and NUL escaped and other
// non-printable characters as \u{hex}.
std::string quoted(std::string_view text);

// `value` with exactly `decimals` decimals, rounded from its exact value with
// ties to even; a negative value keeps its minus sign ("-0.0").
std::string fixed(float value, int decimals);

}  // namespace tarrow_plugin::room
