/*
 * Registers the commands the page calls for editor resizing and the native cursor, and turns a
 * page's resize request into a host resize. Each handler reads its "request" argument through
 * read_request, which finds the argument and decodes it with read_record into the handler's locals
 * through the pointers in its Field list; any decoding failure becomes a ready error task.
 * request_gui_resize passes the decoded logical size to request_host_resize, which converts it to
 * clamped host pixels and asks the host. It then either keeps a size the host set during that
 * call, or applies the request to the webview and records it in the shared size state. The drag
 * commands only validate their requests and answer with fixed results.
 */
#include "veva_rir_gui/resize_commands.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "log_text.hpp"

namespace veva_rir_gui {

namespace vca = veva_clap_adapter;

namespace {

using rir::Json;

// One field of a request record.
struct Field {
  const char* name;
  // F64 writes through f64; U64 and OptionalU64 write through u64, and OptionalU64 also accepts an
  // absent or null value.
  enum class Kind { F64, U64, OptionalU64 } kind;
  // The pointer must match kind: read_field dereferences f64 only for F64 and u64 otherwise, with
  // no null check.
  double* f64 = nullptr;
  std::optional<std::uint64_t>* u64 = nullptr;
};

// Returns an error message, or nullopt on success. An absent value fails for F64 and U64; for
// OptionalU64 an absent or JSON null value succeeds without writing the target.
std::optional<std::string> read_field(const Field& field, const Json* value) {
  if (value == nullptr || (field.kind == Field::Kind::OptionalU64 && value->is_null())) {
    if (field.kind == Field::Kind::OptionalU64) return std::nullopt;
    return std::string("missing field `") + field.name + "`";
  }
  if (field.kind == Field::Kind::F64) return rir::detail::read_f64(*value, *field.f64);
  std::uint64_t v = 0;
  // The number goes into a local first, so a failed read leaves the caller's optional as it was.
  if (auto error = rir::detail::read_u64(*value, v)) return error;
  *field.u64 = v;
  return std::nullopt;
}

// A record is read from an object (other members ignored) or from an array
// of exactly its fields in order. Duplicate members never reach here: the
// page's messages are read strictly.
std::optional<std::string> read_record(const Json& value, const std::vector<Field>& fields, const char* record) {
  // Fields are looked up by name in list order, so the first failing field in that order decides
  // the reported error.
  if (value.is_object()) {
    for (const Field& field : fields) {
      auto it = value.find(field.name);
      if (auto error = read_field(field, it == value.end() ? nullptr : &*it)) return error;
    }
    return std::nullopt;
  }
  if (value.is_array()) {
    // For three fields and a two-element array the message reads "invalid length 2, expected
    // struct R with 3 elements". In this form an OptionalU64 slot must still be present, though it
    // may be null.
    if (value.size() != fields.size()) {
      return "invalid length " + std::to_string(value.size()) + ", expected struct " + record + " with " +
             std::to_string(fields.size()) + (fields.size() == 1 ? " element" : " elements");
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
      // Position i maps to fields[i], so a Field list's order is also the array layout the page
      // must send.
      if (auto error = read_field(fields[i], &value[i])) return error;
    }
    return std::nullopt;
  }
  // Strings, numbers, booleans and null all land here, named by their JSON type.
  return std::string("invalid type: ") + value.type_name() + ", expected struct " + record;
}

// The error value is dumped compactly (indent -1), with invalid UTF-8 replaced rather than thrown
// on, and that text is then wrapped as a JSON string.
std::unique_ptr<rir::CommandTask> argument_failure(const rir::ArgumentError& error) {
  // Argument errors reach the page as JSON text (a quoted string).
  return rir::ready_task(
      rir::CommandOutcome::error(Json(error.value.dump(-1, ' ', false, Json::error_handler_t::replace))));
}

// Reads "request" into `fields`; an error task when that fails.
std::unique_ptr<rir::CommandTask> read_request(const rir::CommandInvocation& inv, const std::vector<Field>& fields,
                                               const char* record) {
  // read_request returns nullptr on success, so callers go on only when the returned pointer is
  // empty.
  rir::CommandArgument argument{inv.command, "request", inv.arguments, inv.webview};
  const Json* value = rir::detail::find_argument(argument);
  if (value == nullptr) return argument_failure(rir::missing_argument_error(argument));
  if (auto error = read_record(*value, fields, record)) {
    return argument_failure(rir::detail::deserialize_error("request", *error));
  }
  return nullptr;
}

// Rounds half away from zero and saturates into u32 (NaN gives 0).
std::uint32_t to_host_pixels(double value) {
  const double rounded = std::round(value);
  if (!(rounded > 0.0)) return 0;
  if (rounded >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(rounded);
}

Json size_reply(double width, double height) {
  return Json{{"height", height}, {"ok", true}, {"width", width}};
}

}  // namespace

vca::Result<std::pair<double, double>> request_host_resize(const GuiSizeHandles& handles, double width, double height,
                                                           const rir::WebView& webview) {
  const double scale = handles.scale->get();
  const bool unscaled = handles.size_state->unscaled_sizes();
  // The cell only ever holds what the controller accepted; refuse anything
  // else before the host is asked rather than hand it a size from garbage.
  if (!is_valid_scale(scale)) return vca::PluginError::invalid_state();
  // d turns host pixels back into logical units; with unscaled sizes the page's numbers already
  // are host pixels, so d is 1.
  const double d = unscaled ? 1.0 : scale;
  // Example: scale 2, width 401.3 becomes 802.6, rounds to 803 pixels, and a maximum width of 800
  // clamps that to 800.
  const GuiSize wanted = handles.size_state->clamp(
      GuiSize{to_host_pixels(unscaled ? width : width * scale), to_host_pixels(unscaled ? height : height * scale)});
  // The logical size is taken from the clamped pixels, so the reply and the webview bounds match
  // what the host is asked. In the example, 800 / 2 gives 400, and 400 * 2 gives rw = 800.
  const double lw = static_cast<double>(wanted.width) / d;
  const double lh = static_cast<double>(wanted.height) / d;
  const std::uint32_t rw = to_host_pixels(unscaled ? lw : lw * scale);
  const std::uint32_t rh = to_host_pixels(unscaled ? lh : lh * scale);

  // A host may call back into set_size during request_resize; a changed counter afterwards shows
  // that it did.
  const std::uint64_t before = handles.size_state->change_counter();
  vca::Status asked = handles.host_gui ? handles.host_gui->request_resize(rw, rh)
                                       : vca::Status(vca::PluginError::message("host does not expose CLAP GUI extension"));
  if (handles.size_state->change_counter() != before) {
    // The host set the size from inside its answer; that size stands.
    const GuiSize now = handles.size_state->size();
    // The host's size is divided by the same d, so the reply stays in the page's logical units.
    return std::pair{static_cast<double>(now.width) / d, static_cast<double>(now.height) / d};
  }
  // A refusal by the host, or a host without the GUI extension, returns here with the webview and
  // the size state untouched.
  if (!asked) return asked.error();
  // A truthy result from set_bounds is taken as failure, and then the size state is not updated.
  if (webview.set_bounds(rir::Rect{rir::Position{rir::Unit::Logical, 0, 0}, rir::Size{rir::Unit::Logical, lw, lh}})) {
    return vca::PluginError::message("failed to resize webview");
  }
  // set_size clamps again and bumps the change counter, so later requests see this as the latest
  // size.
  handles.size_state->set_size(GuiSize{rw, rh});
  return std::pair{lw, lh};
}

void register_resize_commands(rir::CommandRegistry& registry, GuiSizeHandles handles) {
  registry.register_command("begin_gui_resize_drag", [](const rir::CommandInvocation& inv) {
    double width = 0, height = 0;
    std::optional<std::uint64_t> drag;
    // Array form: [dragId, width, height]; here dragId is required.
    const std::vector<Field> fields = {{"dragId", Field::Kind::U64, nullptr, &drag},
                                       {"width", Field::Kind::F64, &width},
                                       {"height", Field::Kind::F64, &height}};
    if (auto failed = read_request(inv, fields, "BeginGuiResizeDragRequest")) return failed;
    // No native drag exists on this platform: the page resizes by requests.
    return rir::ready_task(rir::CommandOutcome::result(Json{{"ok", false}}));
  });
  // Validates only that dragId is present and an unsigned integer, then reports success.
  registry.register_command("end_gui_resize_drag", [](const rir::CommandInvocation& inv) {
    std::optional<std::uint64_t> drag;
    const std::vector<Field> fields = {{"dragId", Field::Kind::U64, nullptr, &drag}};
    if (auto failed = read_request(inv, fields, "EndGuiResizeDragRequest")) return failed;
    return rir::ready_task(rir::CommandOutcome::result(Json{{"ok", true}}));
  });
  // Only this handler captures the size handles; they are moved into its closure.
  registry.register_command("request_gui_resize", [handles = std::move(handles)](const rir::CommandInvocation& inv) {
    double width = 0, height = 0;
    std::optional<std::uint64_t> drag;
    // Array form: [width, height, dragId], where dragId may be null; in object form it may also be
    // left out.
    const std::vector<Field> fields = {{"width", Field::Kind::F64, &width},
                                       {"height", Field::Kind::F64, &height},
                                       {"dragId", Field::Kind::OptionalU64, nullptr, &drag}};
    if (auto failed = read_request(inv, fields, "RequestGuiResizeRequest")) return failed;
    auto resized = request_host_resize(handles, width, height, inv.webview);
    // Failures reach the page as a JSON string holding the error's to_string text.
    if (!resized) return rir::ready_task(rir::CommandOutcome::error(Json(resized.error().to_string())));
    return rir::ready_task(rir::CommandOutcome::result(size_reply(resized.value().first, resized.value().second)));
  });
}

void register_cursor_command(rir::CommandRegistry& registry) {
  registry.register_command("apply_native_cursor", [](const rir::CommandInvocation& inv) {
    // cursorIntent is required; a failed read returns the argument error as the command's error.
    auto intent = rir::get_command_arg<std::string>({inv.command, "cursorIntent", inv.arguments, inv.webview});
    if (auto* error = std::get_if<rir::ArgumentError>(&intent)) return argument_failure(*error);
    auto reason = rir::get_command_arg<std::string>({inv.command, "reason", inv.arguments, inv.webview});
    // reason is optional: any failure to read it logs as empty text instead of failing the
    // command.
    const std::string reason_text = std::holds_alternative<std::string>(reason) ? std::get<std::string>(reason) : "";
    detail::logf(veva_log::Level::Debug, detail::kCursorTarget,
                 "native cursor bridge: skipped unsupported platform reason={} cursor_intent={}", reason_text,
                 std::get<std::string>(intent));
    return rir::ready_task(rir::CommandOutcome::result(Json{{"applied", false}, {"ok", true}}));
  });
}

}  // namespace veva_rir_gui
