// Writes the editor page's parameter table from the plug-in's own tables, so
// that the page and the plug-in can never disagree about a key, a range, a
// default or a label.
//
//   tarrow_param_table <out.json>            the table the page loads
//   tarrow_param_table --samples <out.json>  value texts the plug-in makes for
//                                            a spread of values, for the page's
//                                            formatting tests
//
// Numbers are written in the shortest form that reads back as the same 32-bit
// float, so the page sees 0.041 and not the widened 0.04100000113248825.

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

#include "tarrow_dsp/chain.hpp"
#include "tarrow_dsp/control_laws.hpp"
#include "tarrow_plugin/params.hpp"

namespace {

using nlohmann::json;
using tarrow_plugin::ParamKind;

double short_float(float v) {
  std::array<char, 32> buf{};
  const auto end = std::to_chars(buf.data(), buf.data() + buf.size(), v).ptr;
  double out = 0.0;
  std::from_chars(buf.data(), end, out);
  return out;
}

const char* kind_name(ParamKind kind) {
  switch (kind) {
    case ParamKind::Bypass: return "bypass";
    case ParamKind::Continuous: return "continuous";
    case ParamKind::Switch: return "switch";
  }
  return "";
}

json param_row(std::uint32_t id) {
  const auto cls = tarrow_plugin::param_kind(id).value();
  json row;
  row["id"] = id;
  row["kind"] = kind_name(cls.kind);
  row["default"] = short_float(tarrow_plugin::default_plain(cls.kind, cls.index));
  if (cls.kind == ParamKind::Bypass) {
    row["key"] = "bypass";
    row["name"] = "Bypass";
    row["module"] = "";
    return row;
  }
  if (cls.kind == ParamKind::Switch) {
    const auto& spec = tarrow_plugin::switch_spec(cls.index);
    row["key"] = spec.key;
    row["name"] = spec.name;
    row["module"] = spec.group;
    return row;
  }
  const auto& spec = tarrow_plugin::continuous_spec(cls.index);
  row["key"] = spec.key;
  row["name"] = spec.name;
  row["module"] = spec.group;
  row["unit"] = spec.unit;
  row["min"] = short_float(spec.min);
  row["max"] = short_float(spec.max);
  row["step"] = short_float(spec.step);
  row["decimals"] = spec.decimals;
  json labels = json::array();
  for (std::string_view label : spec.labels) labels.push_back(label);
  row["labels"] = labels;
  return row;
}

// A control the chain maps linearly onto a physical quantity: the page shows
// offset + scale * value. The law is checked to be linear so that a future
// curve cannot be flattened into a wrong straight line here.
bool linear_law(json& out, std::string_view key, const char* unit, float (*law)(float) noexcept, float unit_factor) {
  const float at0 = law(0.0f) * unit_factor;
  const float at1 = law(1.0f) * unit_factor;
  for (float x : {0.25f, 0.5f, 0.75f}) {
    const float expected = at0 + (at1 - at0) * x;
    if (std::fabs(law(x) * unit_factor - expected) > 1e-3f * std::fmax(1.0f, std::fabs(expected))) {
      std::fprintf(stderr, "tarrow_param_table: the law of %.*s is not linear\n", static_cast<int>(key.size()),
                   key.data());
      return false;
    }
  }
  out[std::string(key)] = {{"unit", unit}, {"offset", short_float(at0)}, {"scale", short_float(at1 - at0)}};
  return true;
}

bool build_table(json& doc) {
  json params = json::array();
  for (std::uint32_t id = 0; id < tarrow_plugin::PARAM_COUNT; ++id) params.push_back(param_row(id));
  doc["params"] = params;

  json laws = json::object();
  bool ok = linear_law(laws, "eq.hpf", "Hz", tarrow_dsp::eq_high_pass_hz, 1.0f) &&
            linear_law(laws, "eq.lpf", "Hz", tarrow_dsp::eq_low_pass_hz, 1.0f) &&
            linear_law(laws, "dly.time", "ms", tarrow_dsp::delay_time_seconds, 1000.0f) &&
            linear_law(laws, "rev.decay", "s", tarrow_dsp::reverb_decay_seconds, 1.0f) &&
            linear_law(laws, "rev.predelay", "ms", tarrow_dsp::reverb_predelay_seconds, 1000.0f);
  doc["quantities"] = laws;

  json divisions = json::array();
  for (float beats : tarrow_dsp::kSyncDivisionBeats) {
    divisions.push_back(short_float(tarrow_dsp::beats_seconds(beats) * 1000.0f));
  }
  doc["syncedDelay"] = {{"tempoBpm", short_float(tarrow_dsp::kChainTempoBpm)}, {"divisionMs", divisions}};
  return ok;
}

// Values worth formatting: ends of the range, the default, an even grid, the
// halfway ties of the row's last digit (where rounding rules differ) and tiny
// negatives that must not print as "-0".
json samples() {
  json out = json::array();
  auto add = [&out](std::uint32_t id, ParamKind kind, std::size_t index, float v) {
    const double wide = static_cast<double>(v);
    out.push_back({id, wide, tarrow_plugin::value_text(kind, index, wide)});
  };
  for (std::uint32_t id = 0; id < tarrow_plugin::PARAM_COUNT; ++id) {
    const auto cls = tarrow_plugin::param_kind(id).value();
    if (cls.kind != ParamKind::Continuous) {
      for (float v : {0.0f, 0.49f, 0.5f, 1.0f}) add(id, cls.kind, cls.index, v);
      continue;
    }
    const auto& spec = tarrow_plugin::continuous_spec(cls.index);
    const float span = spec.max - spec.min;
    add(id, cls.kind, cls.index, spec.default_value);
    add(id, cls.kind, cls.index, spec.min - 1.0f);
    add(id, cls.kind, cls.index, spec.max + 1.0f);
    for (int k = 0; k <= 64; ++k) add(id, cls.kind, cls.index, spec.min + span * static_cast<float>(k) / 64.0f);
    const float digit = std::pow(10.0f, -static_cast<float>(spec.decimals));
    for (int n = -3; n <= 3; ++n) {
      add(id, cls.kind, cls.index, (static_cast<float>(n) + 0.5f) * digit * 0.5f);
      add(id, cls.kind, cls.index, (static_cast<float>(n) + 0.5f) * digit);
      add(id, cls.kind, cls.index, static_cast<float>(n) * 0.25f);
    }
    add(id, cls.kind, cls.index, -0.4f * digit);
    add(id, cls.kind, cls.index, -0.6f * digit);
  }
  return out;
}

bool write_file(const std::string& path, const json& doc) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << doc.dump(-1, ' ', false, json::error_handler_t::replace) << '\n';
  file.close();
  if (!file) {
    std::fprintf(stderr, "tarrow_param_table: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--samples") return write_file(argv[2], samples()) ? 0 : 1;
  if (argc != 2) {
    std::fprintf(stderr, "usage: tarrow_param_table [--samples] <out.json>\n");
    return 2;
  }
  json doc;
  if (!build_table(doc)) return 1;
  return write_file(argv[1], doc) ? 0 : 1;
}
