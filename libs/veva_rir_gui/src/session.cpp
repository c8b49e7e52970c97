/*
 * Builds and drives one WebView editor session. create_webview_session checks that a webview back
 * end exists, makes the data directory, opens the web context, clamps the starting size, and
 * configures a builder for one of three frontends: inline HTML, a zip archive served under a
 * scheme, or a URL probed first. It then builds the webview into the given parent. Sizes are held
 * twice, as clamped pixels in width_ and height_ and as logical units in logical_width_ and
 * logical_height_, the pixels divided by scale_ unless unscaled_sizes_ is set. set_scale and
 * set_size recompute both and push the logical bounds to the webview; show and hide toggle its
 * visibility.
 */
#include "veva_rir_gui/session.hpp"

#include <algorithm>
#include <system_error>

#include "log_text.hpp"
#include "rir/builder.hpp"
#include "veva_rir_gui/data_folder.hpp"
#include "veva_rir_gui/url_probe.hpp"

namespace veva_rir_gui {

namespace vca = veva_clap_adapter;

namespace {

using detail::kSessionTarget;
using detail::number_text;
using veva_log::Level;

// Writes at Debug level under the session target, and formats only when that level is enabled.
template <class... Args>
void debug(fmt::format_string<Args...> format, Args&&... args) {
  detail::logf(Level::Debug, kSessionTarget, format, std::forward<Args>(args)...);
}

// Limits whose minimum is above the maximum are the caller's mistake; the
// maximum wins rather than leaving the clamp without an answer.
std::uint32_t clamp_axis(std::uint32_t value, std::uint32_t min, std::uint32_t max) {
  // Example: min 500, max 300 gives the range 300..300, so 100 and 1000 both become 300.
  return std::clamp(value, std::min(min, max), max);
}

rir::Rect logical_rect(double width, double height) {
  return rir::Rect{rir::Position{rir::Unit::Logical, 0, 0}, rir::Size{rir::Unit::Logical, width, height}};
}

}  // namespace

vca::Result<std::unique_ptr<WebViewSession>> create_webview_session(const WebViewSessionConfig& config,
                                                                   std::shared_ptr<rir::CommandRegistry> registry) {
  debug("creating rir WebView session: plugin_id={}, width={}, height={}", config.plugin_id, config.width,
        config.height);
  // Without a webview back end the editor cannot open at all: say so before
  // anything (the data folder included) is made for it.
  if (!config.web_context_opener && !web_context_available()) {
    return vca::PluginError::message(std::string(kEditorNotAvailable));
  }
  // The override, when set, is used as given instead of the folder derived from the plugin id.
  const std::filesystem::path directory =
      config.data_directory_override ? *config.data_directory_override : gui_data_directory(config.plugin_id);
  std::error_code error;
  // With an error_code this reports failure instead of throwing, and an existing directory is not
  // an error.
  std::filesystem::create_directories(directory, error);
  if (error) return vca::PluginError::message("failed to create GUI data directory");
  debug("using GUI data directory: {}", directory.string());

  std::unique_ptr<WebViewSession> session(new WebViewSession());
  // A configured opener takes the place of open_web_context; either one returns a WebContext or a
  // failure text.
  auto context = config.web_context_opener ? config.web_context_opener(directory) : open_web_context(directory);
  if (auto* failure = std::get_if<std::string>(&context)) {
    // The detailed failure goes only to the log; the caller gets a generic message.
    veva_log::warn(kSessionTarget, "rir WebView session: web context could not be opened: " + *failure);
    return vca::PluginError::message("failed to build webview");
  }
  session->web_context_ = std::get<rir::WebContext>(std::move(context));
  session->data_directory_ = directory;
  // The limits must be set before clamp_and_store below, which reads them.
  session->min_width_ = config.min_width;
  session->min_height_ = config.min_height;
  session->max_width_ = config.max_width;
  session->max_height_ = config.max_height;
  session->unscaled_sizes_ = config.unscaled_sizes;
  session->size_state_ = config.size_state;
  session->clamp_and_store(config.width, config.height);

  struct FrontendLog {
    void operator()(const HtmlFrontend&) const { debug("configuring rir WebView session HTML frontend"); }
    void operator()(const UrlFrontend& f) const { debug("configuring rir WebView session URL frontend: url={}", f.url); }
    void operator()(const ZipArchiveFrontend& f) const {
      debug("configuring rir WebView session zip frontend: url={}", f.start_url);
    }
  };
  std::visit(FrontendLog{}, config.frontend);

  rir::WebViewBuilder builder = std::move(rir::WebViewBuilder(*session->web_context_).with_command_registry(registry));
  // At creation the pixel size serves directly as the logical bounds, in line with the scale of 1
  // set further down.
  builder.attributes().bounds = logical_rect(session->width_, session->height_);
  builder.attributes().visible = true;
  builder.attributes().devtools = config.devtools;

  if (const auto* html = std::get_if<HtmlFrontend>(&config.frontend)) {
    (void)std::move(builder).with_html(html->html);  // changes the builder in place
  } else if (const auto* zip = std::get_if<ZipArchiveFrontend>(&config.frontend)) {
    // with_zip_archive takes the builder by value and hands back either a new builder or an error;
    // on error nothing is left to build.
    auto served = rir::WebViewBuilder::with_zip_archive(std::move(builder), zip->scheme, zip->bytes);
    if (std::holds_alternative<rir::RirError>(served)) return vca::PluginError::message("failed to serve GUI assets");
    builder = std::move(std::move(std::get<rir::WebViewBuilder>(served)).with_url(zip->start_url));
  } else {
    const auto& url = std::get<UrlFrontend>(config.frontend).url;
    // A failed probe shows an error page instead of the URL, so the session is still built and the
    // failure stays visible in the editor.
    ProbeOutcome probed = probe_url(url);
    if (const auto* failure = std::get_if<ProbeFailure>(&probed)) {
      detail::logf(Level::Warn, kSessionTarget, "rir WebView URL probe failed: url={}, target={}, error={}", url,
                   failure->target, failure->error);
      (void)std::move(builder).with_html(url_error_page(url, failure->target, failure->error));
    } else {
      (void)std::move(builder).with_url(url);
    }
  }

  auto built = std::move(builder).build(config.parent);
  if (std::holds_alternative<rir::RirError>(built)) return vca::PluginError::message("failed to build webview");
  session->webview_.emplace(std::get<rir::WebViewOwner>(std::move(built)));
  session->registry_ = std::move(registry);
  // Starting at scale 1 makes the logical size equal the pixel size until set_scale is called.
  session->scale_ = 1.0;
  session->logical_width_ = session->width_;
  session->logical_height_ = session->height_;
  debug("creating rir WebView session completed");
  return session;
}

// The webview goes first, then the web context it was built from, and the command registry last.
WebViewSession::~WebViewSession() {
  debug("dropping rir WebView session");
  webview_.reset();
  debug("dropping rir WebView session: webview dropped");
  web_context_.reset();
  data_directory_.clear();
  debug("dropping rir WebView session: web context dropped");
  registry_.reset();
}

void WebViewSession::clamp_and_store(std::uint32_t width, std::uint32_t height) {
  width_ = clamp_axis(width, min_width_, max_width_);
  height_ = clamp_axis(height, min_height_, max_height_);
}

// Example: width_ 800 at scale 2 gives 400 logical; with unscaled sizes it stays 800.
void WebViewSession::update_logical_size() {
  const double d = unscaled_sizes_ ? 1.0 : scale_;
  logical_width_ = static_cast<double>(width_) / d;
  logical_height_ = static_cast<double>(height_) / d;
}

vca::Status WebViewSession::apply_bounds() {
  // Before a webview exists there is nothing to resize, and that counts as success.
  if (!webview_) return {};
  if (!is_valid_scale(scale_)) return vca::PluginError::invalid_parameter();
  // A truthy result from set_bounds is taken as failure.
  if (webview_->handle().set_bounds(logical_rect(logical_width_, logical_height_))) {
    return vca::PluginError::message("failed to resize webview");
  }
  return {};
}

vca::Status WebViewSession::set_scale(double scale) {
  debug("setting rir WebView scale: scale={}", number_text(scale));
  // A scale that cannot become bounds changes nothing.
  if (!is_valid_scale(scale)) return vca::PluginError::invalid_parameter();
  scale_ = scale;
  // The page may have resized the editor since the last size came in here
  // (the resize command sets the webview and the size state directly).
  if (size_state_) {
    // Example: if the page resized the editor to 1000x600 pixels, those numbers are clamped and
    // used instead of the size last given to set_size.
    const GuiSize current = size_state_->size();
    clamp_and_store(current.width, current.height);
  }
  update_logical_size();
  return apply_bounds();
}

// Only this session's copy changes; the shared size state is not written here.
vca::Status WebViewSession::set_size(std::uint32_t width, std::uint32_t height) {
  clamp_and_store(width, height);
  update_logical_size();
  debug("setting rir WebView size: requested_width={}, requested_height={}, applied_width={}, applied_height={}", width,
        height, number_text(logical_width_), number_text(logical_height_));
  return apply_bounds();
}

vca::Status WebViewSession::show() {
  debug("showing rir WebView session");
  // Without a webview nothing is shown, and that still counts as success.
  if (webview_ && webview_->handle().set_visible(true)) return vca::PluginError::message("failed to show webview");
  return {};
}

vca::Status WebViewSession::hide() {
  debug("hiding rir WebView session");
  if (webview_ && webview_->handle().set_visible(false)) return vca::PluginError::message("failed to hide webview");
  return {};
}

// Returns a handle to the owned webview, or nullopt before one is built.
std::optional<rir::WebView> WebViewSession::webview() const {
  if (!webview_) return std::nullopt;
  return webview_->handle();
}

// The three connection checks all report false while no webview exists.
bool WebViewSession::page_connected() const { return webview_ && webview_->handle().reaches_page(); }

bool WebViewSession::browser_connected() const { return webview_ && webview_->handle().reaches_browser(); }

bool WebViewSession::awaiting_page() const { return webview_ && webview_->handle().awaiting_page(); }

std::shared_ptr<rir::WebViewHost> WebViewSession::web_host() const {
  // Null while no web context is open.
  return web_context_ ? web_context_->host : nullptr;
}

}  // namespace veva_rir_gui
