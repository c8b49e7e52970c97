// The page's log entries: reading them (object or positional array) and
// writing their records under the "frontend" target.

#include <string>
#include <utility>

#include "tarrow_plugin/editor/frontend_commands.hpp"
#include "veva_log/log.hpp"

namespace tarrow_plugin {
namespace {

// Every record from the page goes under this single target, so the log filter can enable or
// silence page output on its own.
constexpr std::string_view kFrontendTarget = "frontend";

// Matches only the four lowercase names exactly; any other spelling, such as "Warn", yields no
// value, and read_fields reports it as an unknown variant.
std::optional<FrontendLogLevel> level_from_text(const std::string& text) {
  if (text == "debug") return FrontendLogLevel::Debug;
  if (text == "info") return FrontendLogLevel::Info;
  if (text == "warn") return FrontendLogLevel::Warn;
  if (text == "error") return FrontendLogLevel::Error;
  return std::nullopt;
}

// The Error case has no return of its own and falls through to the end, so both Error and any
// value outside the four enumerators log at error level.
veva_log::Level log_level(FrontendLogLevel level) {
  switch (level) {
    case FrontendLogLevel::Debug:
      return veva_log::Level::Debug;
    case FrontendLogLevel::Info:
      return veva_log::Level::Info;
    case FrontendLogLevel::Warn:
      return veva_log::Level::Warn;
    case FrontendLogLevel::Error:
      break;
  }
  return veva_log::Level::Error;
}

// Checks run in a fixed order (level type, level name, then message type) and the first failure
// comes back as text; `out` is written only after all three pass, and a missing `data` becomes
// JSON null.
std::optional<std::string> read_fields(const rir::Json& level, const rir::Json& message, const rir::Json* data,
                                       FrontendLogEntry& out) {
  if (!level.is_string()) return std::string("invalid type: ") + level.type_name() + ", expected a level string";
  const auto parsed = level_from_text(level.get<std::string>());
  if (!parsed) {
    return "unknown variant `" + level.get<std::string>() + "`, expected one of `debug`, `info`, `warn`, `error`";
  }
  if (!message.is_string()) return std::string("invalid type: ") + message.type_name() + ", expected a string";
  out.level = *parsed;
  out.message = message.get<std::string>();
  out.data = data ? *data : rir::Json(nullptr);
  return std::nullopt;
}

// Cuts `text` to at most `limit` bytes without splitting a UTF-8 sequence.
std::string cut_at_character(std::string text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0u) == 0x80u) --end;
  const std::size_t total = text.size();
  text.resize(end);
  // The marker is appended after the cut, so the result can run past `limit` by the marker's
  // length; the number it reports is the length before cutting.
  text += " [cut: " + std::to_string(total) + " bytes]";
  return text;
}

}  // namespace

std::variant<FrontendLogEntry, std::string> read_frontend_log_entry(const rir::Json& value) {
  FrontendLogEntry entry;
  std::optional<std::string> failure;
  if (value.is_object()) {
    const auto level = value.find("level");
    if (level == value.end()) return std::string("missing field `level`");
    const auto message = value.find("message");
    if (message == value.end()) return std::string("missing field `message`");
    const auto data = value.find("data");
    // The object form is looked up by key, so keys other than these three are ignored.
    failure = read_fields(*level, *message, data == value.end() ? nullptr : &*data, entry);
  } else if (value.is_array()) {
    if (value.size() < 2) return "invalid length " + std::to_string(value.size()) + ", expected 2 or 3 elements";
    if (value.size() > 3) return "trailing elements: invalid length " + std::to_string(value.size()) + ", expected 2 or 3 elements";
    // The array form is positional: level, then message, then optional data.
    failure = read_fields(value[0], value[1], value.size() == 3 ? &value[2] : nullptr, entry);
  } else {
    return std::string("invalid type: ") + value.type_name() + ", expected struct FrontendLogEntry";
  }
  if (failure) return *failure;
  return entry;
}

void log_frontend_entry(const FrontendLogEntry& entry) {
  const veva_log::Level level = log_level(entry.level);
  // Nothing is formatted for a record the filter drops.
  if (!veva_log::enabled(level, kFrontendTarget)) return;
  std::string text = entry.message;
  if (!entry.data.is_null()) {
    text += " data=";
    text += entry.data.dump(-1, ' ', false, rir::Json::error_handler_t::replace);
  }
  veva_log::log(level, kFrontendTarget, cut_at_character(std::move(text), kMaxFrontendLogBytes));
}

}  // namespace tarrow_plugin
