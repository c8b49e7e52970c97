#pragma once

// The editor's web page inside the host's window: its data folder and web
// context, the webview with the channel scheme and the page commands, the
// frontend (inline HTML, a probed URL or a ZIP archive served from memory),
// and the editor's size (host pixels, within limits) and scale. GUI thread
// only.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "rir/command.hpp"
#include "rir/webview.hpp"
#include "rir/webview_host.hpp"
#include "veva_clap_adapter/result.hpp"
#include "veva_rir_gui/size_state.hpp"
#include "veva_rir_gui/web_context.hpp"

namespace veva_rir_gui {

struct HtmlFrontend {
  std::string html;
};

struct UrlFrontend {
  std::string url;
};

// An archive served under `scheme`; `bytes` are read in place and must
// outlive the session (the plug-in passes the archive embedded in it).
struct ZipArchiveFrontend {
  std::string scheme;
  std::string start_url;
  std::span<const std::uint8_t> bytes;
};

using FrontendSource = std::variant<HtmlFrontend, UrlFrontend, ZipArchiveFrontend>;

struct WebViewSessionConfig {
  FrontendSource frontend;
  rir::ParentWindow parent = 0;
  std::string plugin_id;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t min_width = 0;
  std::uint32_t min_height = 0;
  std::uint32_t max_width = 0;
  std::uint32_t max_height = 0;
  bool unscaled_sizes = false;
  bool devtools = false;
  // The editor's shared size state. When given, the session takes its size
  // from it on every scale change, so a size set by the page (which goes to
  // the webview and the size state directly) is not undone by a stale copy.
  std::shared_ptr<GuiSizeState> size_state;
  // Where the web context comes from; empty means the process's opener.
  WebContextOpener web_context_opener;
  // Where the data folder goes; empty means the per-user folders.
  std::optional<std::filesystem::path> data_directory_override;
};

class WebViewSession {
 public:
  ~WebViewSession();
  WebViewSession(const WebViewSession&) = delete;
  WebViewSession& operator=(const WebViewSession&) = delete;

  veva_clap_adapter::Status set_scale(double scale);
  veva_clap_adapter::Status set_size(std::uint32_t width, std::uint32_t height);
  veva_clap_adapter::Status show();
  veva_clap_adapter::Status hide();

  double scale() const { return scale_; }
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  double logical_width() const { return logical_width_; }
  double logical_height() const { return logical_height_; }
  const std::filesystem::path& data_directory() const { return data_directory_; }
  // A handle on the page's view (empty once torn down).
  std::optional<rir::WebView> webview() const;
  // False once the page cannot be reached any more (its browser has gone, or
  // the page alone was given up).
  bool page_connected() const;
  // False once the page's browser has gone.
  bool browser_connected() const;
  // True while the page owes an answer to a script sent to it.
  bool awaiting_page() const;
  // The web context's back end, e.g. to reach the browser in tests.
  std::shared_ptr<rir::WebViewHost> web_host() const;

 private:
  friend veva_clap_adapter::Result<std::unique_ptr<WebViewSession>> create_webview_session(
      const WebViewSessionConfig& config, std::shared_ptr<rir::CommandRegistry> registry);
  WebViewSession() = default;

  void update_logical_size();
  veva_clap_adapter::Status apply_bounds();
  void clamp_and_store(std::uint32_t width, std::uint32_t height);

  std::optional<rir::WebContext> web_context_;
  std::filesystem::path data_directory_;
  double scale_ = 1.0;
  bool unscaled_sizes_ = false;
  std::shared_ptr<rir::CommandRegistry> registry_;
  std::optional<rir::WebViewOwner> webview_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  double logical_width_ = 0;
  double logical_height_ = 0;
  std::uint32_t min_width_ = 0;
  std::uint32_t min_height_ = 0;
  std::uint32_t max_width_ = 0;
  std::uint32_t max_height_ = 0;
  std::shared_ptr<GuiSizeState> size_state_;
};

// Builds the session on the GUI thread. Errors: Message "failed to create GUI
// data directory", "failed to serve GUI assets", "failed to build webview".
veva_clap_adapter::Result<std::unique_ptr<WebViewSession>> create_webview_session(
    const WebViewSessionConfig& config, std::shared_ptr<rir::CommandRegistry> registry);

}  // namespace veva_rir_gui
