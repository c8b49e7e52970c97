// Registration of the page commands and the runtime context the page reads.

#include "tarrow_plugin/editor/frontend_commands.hpp"

#include <array>
#include <utility>

#include "command_handlers.hpp"

namespace tarrow_plugin {
namespace {

namespace vca = veva_clap_adapter;

// In the order of the host application enumeration; the last row is the
// value for a host that was not recognised.
constexpr std::array<std::string_view, 42> kHostFamilySlugs{
    "ableton-live", "adobe-audition", "adobe-premiere", "apple-au-lab", "apple-auval", "apple-final-cut",
    "apple-garage-band", "apple-info-helper", "apple-logic", "apple-mainstage", "ardour", "bitwig-studio",
    "cakewalk-by-bandlab", "cakewalk-sonar", "davinci-resolve", "digital-performer", "fl-studio",
    "juce-audio-plugin-host", "luna", "magix-samplitude", "magix-sequoia", "muse-receptor", "ni-maschine",
    "pluginval", "pro-tools", "pyramix", "reason", "renoise", "reaper", "sadie", "steinberg-cubase",
    "steinberg-cubase-bridged", "steinberg-nuendo", "steinberg-test-host", "steinberg-wavelab", "studio-one",
    "tracktion", "tracktion-waveform", "vb-vst-scanner", "vienna-ensemble-pro", "waveburner", "unknown",
};
// Ties the table to the enumeration: the row count must equal the value of Unrecognised plus one,
// so adding a host without a slug stops the build instead of shifting every later name by one row.
static_assert(static_cast<std::size_t>(vca::HostApplication::Unrecognised) + 1 == kHostFamilySlugs.size());

}  // namespace

// Indexes the table by the enumerator's numeric value; any index past the last row, such as a
// value cast in from outside the enumeration, reads as the final row, so it maps to "unknown" and
// never reads out of bounds.
std::string_view host_family_slug(vca::HostApplication host) {
  const auto index = static_cast<std::size_t>(host);
  return index < kHostFamilySlugs.size() ? kHostFamilySlugs[index] : kHostFamilySlugs.back();
}

// Builds the object once; register_frontend_commands stores the result in the handler, so the page
// always gets a snapshot taken at registration, not live values.
rir::Json frontend_runtime_context(const vca::HostContext& host) {
  rir::Json context = rir::Json::object();
  // The system the plug-in was built for, as the platform layer names it, so
  // a page is never told the wrong one.
  context["os"] = std::string(host.os);
  context["pluginFormat"] = std::string(vca::plugin_format_name(host.format));
  context["hostFamily"] = std::string(host_family_slug(host.host.kind));
  // The display and executable names are passed through as reported, without mapping them to the
  // slug table.
  context["hostName"] = host.host.display_name;
  context["processName"] = host.host.executable_name;
  return context;
}

void register_frontend_commands(const std::shared_ptr<rir::CommandRegistry>& registry,
                                FrontendCommandContext context) {
  namespace c = commands;
  // The registry pointer is dereferenced without a check, so callers must pass a non-null
  // registry.
  rir::CommandRegistry& r = *registry;
  // `context` is taken by value and each handler factory receives its own copies of the shared
  // pointers it needs, so the handlers keep those stores alive after this function returns.
  auto& ctx = context;
  r.register_command("get_plugin_metadata", c::get_plugin_metadata(ctx.descriptor));
  r.register_command("write_to_log", c::write_to_log());
  r.register_command("get_frontend_runtime_context",
                     c::get_frontend_runtime_context(frontend_runtime_context(ctx.host_context)));
  r.register_command("get_ui_state", c::get_ui_state(ctx.ui_state_store));
  r.register_command("set_ui_state", c::set_ui_state(ctx.ui_state_store, ctx.subscriptions));
  r.register_command("get_parameter_state", c::get_parameter_state(ctx.param_store));
  r.register_command("get_audio_context", c::get_audio_context(ctx.param_store));
  r.register_command("get_control_map", c::get_control_map());
  r.register_command("set_parameter_values",
                     c::set_parameter_values(ctx.param_store, ctx.subscriptions, ctx.parameter_edits));
  r.register_command("set_parameter_text",
                     c::set_parameter_text(ctx.parameter_edits, ctx.param_store, ctx.subscriptions));
  r.register_command("reset_parameter_to_default",
                     c::reset_parameter_to_default(ctx.parameter_edits, ctx.param_store, ctx.subscriptions));
  r.register_command("begin_parameter_gesture", c::begin_parameter_gesture(ctx.parameter_edits, ctx.open_gestures));
  r.register_command("set_parameter_value",
                     c::set_parameter_value(ctx.param_store, ctx.subscriptions, ctx.parameter_edits));
  r.register_command("end_parameter_gesture", c::end_parameter_gesture(ctx.parameter_edits, ctx.open_gestures));
  r.register_command("subscribe_parameters", c::subscribe_parameters(ctx.subscriptions));
  r.register_command("subscribe_ui_state", c::subscribe_ui_state(ctx.subscriptions));
  r.register_command("unsubscribe_gui_subscription", c::unsubscribe_gui_subscription(ctx.subscriptions));
  r.register_command("focus_host_window", c::focus_host_window());
  // gui_size is moved out of the context here, so this must stay the last use of that member; the
  // resize and cursor commands come from the shared GUI layer and are registered next to the
  // page's own.
  veva_rir_gui::register_resize_commands(r, std::move(ctx.gui_size));
  veva_rir_gui::register_cursor_command(r);
}

}  // namespace tarrow_plugin
