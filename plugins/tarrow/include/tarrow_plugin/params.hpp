#pragma once

// The 85 host parameters, defined once: the continuous controls and the
// switches, the id maps, and the conversions between the host's normalised
// 0..1 values, plain values in natural units and display texts. Everything
// else in the plug-in works through these tables.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarrow_plugin {

inline constexpr std::uint32_t BYPASS_PARAM_ID = 0;
inline constexpr std::uint32_t FIRST_SWITCH_ID = 64;
inline constexpr std::uint32_t PARAM_COUNT = 85;
inline constexpr std::size_t kContinuousCount = 63;
inline constexpr std::size_t kSwitchCount = 21;     // switches reachable by id
inline constexpr std::size_t kSwitchRowCount = 22;  // rows, including tuner.live

enum class ParamKind : std::uint8_t { Bypass, Continuous, Switch };

struct ParamSpec {
  std::string_view key;
  std::string_view name;
  std::string_view group;
  std::string_view unit;
  std::span<const std::string_view> labels;
  float min;
  float max;
  float default_value;
  float step;  // 0: continuous
  std::uint32_t decimals;
};

struct SwitchSpec {
  std::string_view key;
  std::string_view name;
  std::string_view group;
  bool default_on;
};

extern const std::array<ParamSpec, kContinuousCount> PARAM_SPECS;
extern const std::array<SwitchSpec, kSwitchRowCount> SWITCH_SPECS;
extern const std::array<std::string_view, kContinuousCount> PARAM_KEYS;

struct ParamClass {
  ParamKind kind;
  std::size_t index;
};

// Classifies an id; nothing for ids of 85 and above.
std::optional<ParamClass> param_kind(std::uint32_t id);

// Rows behind a classified index: continuous index i is PARAM_SPECS[i]; a
// switch index finds the SWITCH_SPECS row with its chain switch's key (abort
// on an index outside the tables).
const ParamSpec& continuous_spec(std::size_t index);
const SwitchSpec& switch_spec(std::size_t index);

double normalized_to_plain(ParamKind kind, std::size_t index, double x);
double plain_to_normalized(ParamKind kind, std::size_t index, float v);
std::string value_text(ParamKind kind, std::size_t index, double v);
// The plain value a text names, or nothing when the text is not a value of
// this parameter (the caller reports it as an invalid parameter).
std::optional<double> parse_value_text(ParamKind kind, std::size_t index, std::string_view text);

// The plain default of a parameter (switches: 1.0 on, 0.0 off).
float default_plain(ParamKind kind, std::size_t index);

// (key, id) pairs for continuous indexes [a, b) and switch indexes [a, b).
std::vector<std::pair<std::string_view, std::uint32_t>> param_descriptor_list(std::size_t a, std::size_t b);
std::vector<std::pair<std::string_view, std::uint32_t>> switch_descriptor_list(std::size_t a, std::size_t b);

// The display name of continuous control `index` (0..62).
std::string control_name(std::size_t index);

// Listings for the room abilities.
std::vector<std::pair<std::string, float>> named_control_values(std::span<const float> values, std::size_t a,
                                                                std::size_t b);
std::vector<std::pair<std::string, float>> keyed_values(std::span<const std::string_view> keys,
                                                        std::span<const float> values, std::size_t a,
                                                        std::size_t b);

}  // namespace tarrow_plugin
