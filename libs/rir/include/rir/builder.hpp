#pragma once

// Assembles everything a view needs before the native view exists (page
// source, custom schemes, command bridge, page runtime) and builds it as a
// child of the host's editor window. GUI thread only; a builder is used once.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <variant>

#include "rir/command.hpp"
#include "rir/error.hpp"
#include "rir/webview.hpp"
#include "rir/webview_host.hpp"

namespace rir {

class WebViewBuilder {
 public:
  // Default attributes on the context, with the "rir-channel" scheme.
  explicit WebViewBuilder(WebContext context);

  // Serves the archive (read in place: the bytes must outlive the view)
  // under the scheme. Fails with RirError::Io when it is not a ZIP archive.
  static std::variant<WebViewBuilder, RirError> with_zip_archive(WebViewBuilder builder, const std::string& scheme,
                                                                std::span<const std::uint8_t> archive);
  WebViewBuilder&& with_url(std::string url) &&;
  WebViewBuilder&& with_html(std::string html) &&;
  WebViewBuilder&& with_command_registry(std::shared_ptr<CommandRegistry> registry) &&;

  // The host's remaining options (bounds, visibility, developer tools).
  WebViewAttributes& attributes() { return attributes_; }

  std::variant<WebViewOwner, RirError> build(ParentWindow parent) &&;

 private:
  WebContext context_;
  WebViewAttributes attributes_;
  std::shared_ptr<CommandRegistry> registry_;
};

// Posts to the GUI thread's run loop: the dispatcher a webview host uses to
// bring its events to the thread that owns the views.
bool post_to_gui_thread(std::function<void()> call);

}  // namespace rir
