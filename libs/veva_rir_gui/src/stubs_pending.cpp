// Placeholders for the parts still being written; each fails safely.
#include "veva_rir_gui/controller.hpp"
#include "veva_rir_gui/data_folder.hpp"
#include "veva_rir_gui/host_loop.hpp"
#include "veva_rir_gui/resize_commands.hpp"
#include "veva_rir_gui/session.hpp"
#include "veva_rir_gui/url_probe.hpp"
#include "veva_rir_gui/web_context.hpp"

namespace veva_rir_gui {

namespace vca = veva_clap_adapter;

// Gathers the host kind, format, factory, size state, scale cell, controller state and options
// into one shared object.
GuiController::GuiController(vca::HostContext host_context, std::shared_ptr<const RuntimeFactory> factory,
                             std::shared_ptr<GuiSizeState> size_state, std::shared_ptr<GuiScaleCell> scale,
                             std::shared_ptr<ControllerState> state, GuiControllerOptions options)
    : shared_(std::make_shared<Shared>(Shared{host_context.host.kind, host_context.format, std::move(factory),
                                              std::move(size_state), std::move(scale), std::move(state),
                                              std::move(options)})) {}
GuiController::~GuiController() = default;
// Only an embedded Win32 window counts as supported; a floating window never does.
bool GuiController::is_api_supported(GuiConfig config) { return config.api == GuiApi::Win32 && !config.is_floating; }
std::optional<GuiConfig> GuiController::get_preferred_api() { return GuiConfig{GuiApi::Win32, false}; }
// Creation is refused for every configuration, and the window operations below all return
// invalid_state.
Status GuiController::create(GuiConfig) { return PluginError::message("unsupported GUI configuration"); }
void GuiController::destroy() {}
Status GuiController::set_scale(double) { return PluginError::invalid_state(); }
// The size comes straight from the shared size state, with or without a window.
Result<vca::GuiSize> GuiController::get_size() { return shared_->size_state->size(); }
bool GuiController::can_resize() { return shared_->size_state->can_resize(); }
std::optional<vca::ResizeHints> GuiController::get_resize_hints() {
  const bool r = can_resize();
  // Both resize flags follow can_resize; the third field is false and the last two are zero.
  return vca::ResizeHints{r, r, false, 0, 0};
}
// Clamps to the size state's limits without storing the result.
Result<vca::GuiSize> GuiController::adjust_size(vca::GuiSize size) { return shared_->size_state->clamp(size); }
Status GuiController::set_size(vca::GuiSize) { return PluginError::invalid_state(); }
Status GuiController::set_parent(vca::ParentWindow) { return PluginError::invalid_state(); }
Status GuiController::show() { return PluginError::invalid_state(); }
Status GuiController::hide() { return PluginError::invalid_state(); }

// The id is returned unchanged.
std::string safe_id(std::string_view plugin_id) { return std::string(plugin_id); }
DataFolderRoots system_data_folder_roots() { return {}; }
// The plugin id is ignored; the directory is the given roots' temp path.
std::filesystem::path gui_data_directory(std::string_view, const DataFolderRoots& roots) { return roots.temp; }
std::filesystem::path gui_data_directory(std::string_view id) { return gui_data_directory(id, {}); }

vca::Result<std::unique_ptr<HostLoopRegistration>> HostLoopRegistration::attach(
    std::shared_ptr<vca::HostLoopHandle>) {
  // Every host loop is reported as an unsupported threading model.
  return PluginError::unsupported_host_gui_threading_model();
}
HostLoopRegistration::~HostLoopRegistration() = default;
// Both dispatch entry points do nothing.
void dispatch_loop_fd(int) {}
void dispatch_loop_timer() {}

// Neither function registers any command.
void register_resize_commands(rir::CommandRegistry&, GuiSizeHandles) {}
void register_cursor_command(rir::CommandRegistry&) {}
vca::Result<std::pair<double, double>> request_host_resize(const GuiSizeHandles&, double, double, const rir::WebView&) {
  return PluginError::invalid_state();
}

WebViewSession::~WebViewSession() = default;
// Every session operation here returns invalid_state, and there is never a webview or web host to
// return.
vca::Status WebViewSession::set_scale(double) { return PluginError::invalid_state(); }
vca::Status WebViewSession::set_size(std::uint32_t, std::uint32_t) { return PluginError::invalid_state(); }
vca::Status WebViewSession::show() { return PluginError::invalid_state(); }
vca::Status WebViewSession::hide() { return PluginError::invalid_state(); }
std::optional<rir::WebView> WebViewSession::webview() const { return std::nullopt; }
std::shared_ptr<rir::WebViewHost> WebViewSession::web_host() const { return nullptr; }
vca::Result<std::unique_ptr<WebViewSession>> create_webview_session(const WebViewSessionConfig&,
                                                                   std::shared_ptr<rir::CommandRegistry>) {
  // Session creation always fails with the same message the real builder gives on failure.
  return PluginError::message("failed to build webview");
}

void set_web_context_opener(WebContextOpener) {}
// Both openers return a failure text rather than a context.
std::variant<rir::WebContext, std::string> open_web_context(const std::filesystem::path&) {
  return std::string("not available");
}
std::variant<rir::WebContext, std::string> open_browser_web_context(const std::filesystem::path&) {
  return std::string("not available");
}
// No browser is ever counted as running.
std::size_t running_browser_count() { return 0; }

// URLs are never probed, so they are never reported as failed.
ProbeOutcome probe_url(std::string_view) { return ProbeSkipped{}; }
// Text is returned unchanged, without any escaping.
std::string escape_html(std::string_view text) { return std::string(text); }
std::string escape_js_string(std::string_view text) { return std::string(text); }
std::string url_error_page(std::string_view, std::string_view, std::string_view) { return {}; }

}  // namespace veva_rir_gui
