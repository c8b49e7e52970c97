// The page's parameter reads and edits. A page edit is written to the store,
// announced to the page's parameter subscribers and reported to the host
// through the edit queue, in that order.

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "command_handlers.hpp"
#include "tarrow_plugin/editor/page_messages.hpp"
#include "tarrow_plugin/params.hpp"
#include "veva_clap_adapter/plugin_error.hpp"

namespace tarrow_plugin::commands {
namespace {

using rir::CommandResult;
using rir::Json;

std::string invalid_parameter() { return veva_clap_adapter::PluginError::invalid_parameter().to_string(); }

// Writes a value the page sent for id 0..84 and returns what was stored: the
// bypass and the switches as on (>= 0.5) or off, continuous values clamped to
// their row without rounding to a step. A value that is not finite (the
// reader lets a huge exponent through as infinity) changes nothing.
float store_page_value(ParamStore& store, std::uint32_t id, double v) {
  if (const auto stored = store.set_plain(id, v)) return *stored;
  if (std::isinf(v)) {
    const double saturated = v > 0 ? std::numeric_limits<double>::max() : std::numeric_limits<double>::lowest();
    if (const auto stored = store.set_plain(id, saturated)) return *stored;
  }
  return store.plain(id).value_or(0.0f);
}

double normalized_for_host(std::uint32_t id, float stored) {
  const auto cls = param_kind(id);
  return plain_to_normalized(cls->kind, cls->index, stored);
}

void announce(GuiSubscriptions& subscriptions, std::uint32_t id, float stored) {
  subscriptions.broadcast(SubscriptionKind::Parameters, parameter_value_message(id, stored));
}

// The array reader takes any JSON number; ids go to u32 by truncation toward
// zero with saturation (a negative id addresses the bypass).
std::uint32_t saturating_id(double v) {
  if (!(v > 0.0)) return 0;  // negatives and NaN
  if (v >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

// Writes, announces and reports one edit inside a begin/end pair.
Json edit_with_gesture(ParamStore& store, GuiSubscriptions& subscriptions, veva_clap_adapter::ParameterEdits& edits,
                       std::uint32_t id, double value) {
  edits.begin_gesture(id);
  const float stored = store_page_value(store, id, value);
  announce(subscriptions, id, stored);
  edits.set_value(id, normalized_for_host(id, stored));
  edits.end_gesture(id);
  return parameter_value_message(id, stored);
}

}  // namespace

rir::Json acknowledgement() { return Json{{"ok", true}}; }

rir::CommandFunction get_parameter_state(Store store) {
  return rir::command<std::uint32_t>({"parameterId"}, [store](std::uint32_t id) -> CommandResult<Json> {
    const auto value = store->plain(id);
    if (!value) return invalid_parameter();
    return parameter_value_message(id, *value);
  });
}

rir::CommandFunction get_audio_context(Store store) {
  return rir::command<>({}, [store]() -> CommandResult<Json> {
    const double rate = static_cast<double>(store->sample_rate());
    Json reply = Json::object();
    reply["active"] = store->active();
    reply["sampleRate"] = std::isfinite(rate) ? Json(rate) : Json(nullptr);
    reply["blockSize"] = store->block_size();
    return reply;
  });
}

rir::CommandFunction get_control_map() {
  return rir::command<>({}, []() -> CommandResult<Json> {
    Json params = Json::object();
    for (const auto& [key, id] : param_descriptor_list(0, kContinuousCount)) params[std::string(key)] = id;
    Json switches = Json::object();
    for (const auto& [key, id] : switch_descriptor_list(0, kSwitchCount)) switches[std::string(key)] = id;
    return Json{{"params", std::move(params)}, {"switches", std::move(switches)}};
  });
}

rir::CommandFunction set_parameter_values(Store store, Subscriptions subscriptions, Edits edits) {
  return rir::command<std::vector<double>>(
      {"data"}, [store, subscriptions, edits](std::vector<double> data) -> CommandResult<Json> {
        if (data.size() % 2 != 0) return std::string("data must be flat id/value pairs");
        for (std::size_t i = 0; i < data.size(); i += 2) {
          const std::uint32_t id = saturating_id(data[i]);
          if (id >= PARAM_COUNT) continue;
          const float stored = store_page_value(*store, id, data[i + 1]);
          announce(*subscriptions, id, stored);
          edits->set_value(id, normalized_for_host(id, stored));
        }
        return acknowledgement();
      });
}

rir::CommandFunction set_parameter_text(Edits edits, Store store, Subscriptions subscriptions) {
  return rir::command<std::uint32_t, std::string>(
      {"parameterId", "text"},
      [edits, store, subscriptions](std::uint32_t id, std::string text) -> CommandResult<Json> {
        const auto cls = param_kind(id);
        if (!cls) return invalid_parameter();
        const auto value = parse_value_text(cls->kind, cls->index, text);
        if (!value) return invalid_parameter();
        return edit_with_gesture(*store, *subscriptions, *edits, id, *value);
      });
}

rir::CommandFunction reset_parameter_to_default(Edits edits, Store store, Subscriptions subscriptions) {
  return rir::command<std::uint32_t>(
      {"parameterId"}, [edits, store, subscriptions](std::uint32_t id) -> CommandResult<Json> {
        const auto cls = param_kind(id);
        if (!cls) return invalid_parameter();
        return edit_with_gesture(*store, *subscriptions, *edits, id, default_plain(cls->kind, cls->index));
      });
}

// Gesture ids are checked like every other id: an id that names no parameter
// would reach the host as a gesture on a parameter it does not have.
rir::CommandFunction begin_parameter_gesture(Edits edits, std::shared_ptr<OpenGestures> open) {
  return rir::command<std::uint32_t>({"parameterId"}, [edits, open](std::uint32_t id) -> CommandResult<Json> {
    if (id >= PARAM_COUNT) return invalid_parameter();
    edits->begin_gesture(id);
    if (open) open->begin(id);
    return acknowledgement();
  });
}

rir::CommandFunction set_parameter_value(Store store, Subscriptions subscriptions, Edits edits) {
  return rir::command<std::uint32_t, double>(
      {"parameterId", "value"},
      [store, subscriptions, edits](std::uint32_t id, double value) -> CommandResult<Json> {
        if (id >= PARAM_COUNT) return invalid_parameter();
        const float stored = store_page_value(*store, id, value);
        announce(*subscriptions, id, stored);
        edits->set_value(id, normalized_for_host(id, stored));
        return parameter_value_message(id, stored);
      });
}

rir::CommandFunction end_parameter_gesture(Edits edits, std::shared_ptr<OpenGestures> open) {
  return rir::command<std::uint32_t>({"parameterId"}, [edits, open](std::uint32_t id) -> CommandResult<Json> {
    if (id >= PARAM_COUNT) return invalid_parameter();
    edits->end_gesture(id);
    if (open) open->end(id);
    return acknowledgement();
  });
}

}  // namespace tarrow_plugin::commands
