/*
 * Connects the parameter store to the host's parameter interface, which sees every parameter on a
 * normalized 0..1 range. Values from the host pass through normalized_to_plain and then
 * ParamStore::set_plain. get_value reads values back from the store as normalized values. flush
 * drains queued host events and applies each parameter value event in turn. Text conversion runs
 * from normalized to plain to text, and back through parse_value_text and plain_to_normalized.
 */
#include <array>
#include <cmath>
#include <variant>

#include <fmt/format.h>

#include "tarrow_plugin/extensions.hpp"
#include "veva_clap_adapter/events.hpp"
#include "veva_log/rt.hpp"

namespace tarrow_plugin {

using veva_clap_adapter::HostParamInfo;
using veva_clap_adapter::PluginError;

namespace {
constexpr std::string_view kParamsTarget = "tarrow_plugin::plugin::params";
}

std::optional<HostParamInfo> host_param_info(std::uint32_t id) {
  const auto cls = param_kind(id);
  if (!cls) return std::nullopt;
  HostParamInfo info;
  info.id = id;
  // Every parameter, stepped or not, reports 0..1. Plain ranges stay inside the plugin and are
  // reached only through the conversion functions.
  info.min_value = 0.0;
  info.max_value = 1.0;
  info.is_automatable = true;
  switch (cls->kind) {
    case ParamKind::Bypass:
      info.name = "Bypass";
      info.default_value = 0.0;
      info.is_stepped = true;
      info.is_enum = true;
      info.is_bypass = true;
      break;
    case ParamKind::Switch: {
      const SwitchSpec& row = switch_spec(cls->index);
      info.name = row.name;
      info.module = row.group;
      info.default_value = row.default_on ? 1.0 : 0.0;
      info.is_stepped = true;
      info.is_enum = true;
      break;
    }
    case ParamKind::Continuous: {
      const ParamSpec& row = continuous_spec(cls->index);
      info.name = row.name;
      info.module = row.group;
      // The default is reported normalized: output's -9 dB on -24..24 gives 15 / 48 = 0.3125.
      info.default_value = plain_to_normalized(ParamKind::Continuous, cls->index, row.default_value);
      break;
    }
  }
  return info;
}

std::vector<std::pair<std::string, double>> normalized_values_by_name(
    const std::vector<std::pair<std::string, float>>& by_name, std::uint32_t a, std::uint32_t b) {
  std::vector<std::pair<std::string, double>> out;
  // The PARAM_COUNT bound keeps each id one that host_param_info and param_kind both answer for.
  // Each id takes the first entry whose name equals its display name, and an id with no match is
  // left out of the result.
  for (std::uint32_t id = a; id < b && id < PARAM_COUNT; ++id) {
    const auto info = host_param_info(id);
    const auto cls = param_kind(id);
    for (const auto& [name, value] : by_name) {
      if (name == info->name) {
        out.emplace_back(name, plain_to_normalized(cls->kind, cls->index, value));
        break;
      }
    }
  }
  return out;
}

std::optional<AppliedParam> apply_host_param_value(ParamStore& store, std::uint32_t id, double normalized) {
  const auto cls = param_kind(id);
  if (!cls || !std::isfinite(normalized)) return std::nullopt;
  // The conversion snaps switches and steps continuous values before set_plain clamps and stores
  // them. The result carries the plain float actually stored.
  const double v = normalized_to_plain(cls->kind, cls->index, normalized);
  const auto stored = store.set_plain(id, v);
  if (!stored) return std::nullopt;
  return AppliedParam{id, *stored};
}

veva_clap_adapter::Result<double> ParamsExtension::get_value(std::uint32_t param_id) {
  const auto v = store_->normalized(param_id);
  if (!v) return PluginError::invalid_parameter();
  return *v;
}

veva_clap_adapter::Status ParamsExtension::flush(veva_clap_adapter::InputEvents& events) {
  // May run on the audio thread: log only through the ring, format on the stack.
  while (auto event = events.next()) {
    const auto* pv = std::get_if<veva_clap_adapter::events::ParamValue>(&*event);
    if (pv == nullptr) continue;
    if (pv->param_id >= PARAM_COUNT) {
      // A fixed stack buffer keeps formatting off the heap. format_to_n reports the untruncated
      // length, hence the min with the buffer size.
      std::array<char, 160> buf{};
      const auto res = fmt::format_to_n(buf.data(), buf.size(),
                                        "params.flush: ignoring invalid parameter input param_id={} value={}",
                                        pv->param_id, pv->value);
      veva_log::rt::rt_log_push(veva_log::Level::Warn, kParamsTarget,
                                std::string_view(buf.data(), std::min(res.size, buf.size())));
      continue;
    }
    // For a non-finite value, apply_host_param_value returns nullopt and the store is left as it
    // was.
    apply_host_param_value(*store_, pv->param_id, pv->value);
  }
  return veva_clap_adapter::success();
}

veva_clap_adapter::Result<std::string> ParamsExtension::value_to_text(std::uint32_t param_id, double value) {
  const auto cls = param_kind(param_id);
  // Non-finite input is refused here because normalized_to_plain would send NaN to the row's
  // minimum instead of failing.
  if (!cls || !std::isfinite(value)) return PluginError::invalid_parameter();
  return tarrow_plugin::value_text(cls->kind, cls->index, normalized_to_plain(cls->kind, cls->index, value));
}

veva_clap_adapter::Result<double> ParamsExtension::text_to_value(std::uint32_t param_id, std::string_view text) {
  const auto cls = param_kind(param_id);
  if (!cls) return PluginError::invalid_parameter();
  const auto plain = parse_value_text(cls->kind, cls->index, text);
  if (!plain) return PluginError::invalid_parameter();
  // parse_value_text clamps into the row's range, so the plain value is finite
  // and fits a float.
  return plain_to_normalized(cls->kind, cls->index, static_cast<float>(*plain));
}

}  // namespace tarrow_plugin
