#include "tarrow_plugin/editor/page_messages.hpp"

#include <charconv>
#include <cmath>

#include "tarrow_plugin/params.hpp"

namespace tarrow_plugin {
namespace {

// Shortest text that reads back as the same float, never with an exponent;
// the non-finite values get the names the page knows from the other side.
std::string plain_float_text(float value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  return std::string(buf, res.ptr);
}

}  // namespace

rir::Json parameter_value_message(std::uint32_t id, float value) {
  const double widened = static_cast<double>(value);
  rir::Json message = rir::Json::object();
  message["type"] = "parameter-value";
  message["parameterId"] = id;
  message["value"] = std::isfinite(widened) ? rir::Json(widened) : rir::Json(nullptr);
  if (const auto cls = param_kind(id)) {
    message["text"] = value_text(cls->kind, cls->index, widened);
  } else {
    message["text"] = plain_float_text(value);
  }
  return message;
}

rir::Json ui_state_message(std::string_view text) {
  rir::Json message = rir::Json::object();
  message["type"] = "ui-state";
  message["uiState"] = std::string(text);
  return message;
}

}  // namespace tarrow_plugin
