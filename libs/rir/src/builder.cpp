/*
 * Builds web views: the constructor serves the "rir-channel" scheme, the with_ methods gather page
 * settings and scheme handlers into attributes_, and build hands them to the context's host and
 * wraps the native view in a WebView. build must come last, because it moves attributes_ out and
 * clears the registry.
 */
#include "rir/builder.hpp"

#include "pellamy_run_loop/run_loop.hpp"
#include "rir/channel_data.hpp"
#include "rir/dispatch.hpp"
#include "rir/initialization.hpp"
#include "rir/zip_assets.hpp"

namespace rir {

WebViewBuilder::WebViewBuilder(WebContext context) : context_(std::move(context)) {
  // Every builder serves the channel scheme, whether or not a registry or archive is added later.
  attributes_.add_scheme("rir-channel", [](const HttpRequest& request, Responder responder) {
    channel_protocol_handler(request, responder);
  });
}

std::variant<WebViewBuilder, RirError> WebViewBuilder::with_zip_archive(WebViewBuilder builder,
                                                                       const std::string& scheme,
                                                                       std::span<const std::uint8_t> archive) {
  // The archive is indexed once, here; a damaged central directory fails the builder rather than
  // the first request.
  auto opened = ZipAssets::open(archive);
  if (auto* error = std::get_if<std::string>(&opened)) return RirError::io(*error);
  // Shared so that each copy of the scheme handler serves from the same indexed archive.
  auto assets = std::make_shared<ZipAssets>(std::get<ZipAssets>(std::move(opened)));
  builder.attributes_.add_scheme(scheme, [assets](const HttpRequest& request, Responder responder) {
    serve_zip_asset(*assets, request, responder);
  });
  return builder;
}

WebViewBuilder&& WebViewBuilder::with_url(std::string url) && {
  attributes_.url = std::move(url);
  // Headers given for an earlier address are dropped, so they never go with the new one.
  attributes_.url_headers.clear();
  return std::move(*this);
}

WebViewBuilder&& WebViewBuilder::with_html(std::string html) && {
  attributes_.html = std::move(html);
  return std::move(*this);
}

WebViewBuilder&& WebViewBuilder::with_command_registry(std::shared_ptr<CommandRegistry> registry) && {
  // The handler holds its own reference to the registry, so page messages still reach it after
  // build releases registry_.
  attributes_.page_message_handler = [registry](HttpRequest request) { ipc_handler(registry, std::move(request.body)); };
  registry_ = std::move(registry);
  return std::move(*this);
}

std::variant<WebViewOwner, RirError> WebViewBuilder::build(ParentWindow parent) && {
  // The initialization script is added as late as possible, so it can say whether a command
  // registry was given.
  attributes_.document_scripts.push_back(DocumentScript{initialization_script(registry_ != nullptr), true});
  if (!context_.host) return RirError::web_view("no webview host in the web context");
  auto built = context_.host->build(std::move(attributes_), parent);
  if (auto* error = std::get_if<std::string>(&built)) return RirError::web_view(*error);
  auto owner = WebView::create(std::move(std::get<std::unique_ptr<NativeView>>(built)));
  if (auto* error = std::get_if<RirError>(&owner)) return *error;
  // The registry learns the view's handle only after creation succeeds; a failed build leaves it
  // unattached.
  if (registry_) registry_->attach_webview(std::get<WebViewOwner>(owner).handle());
  registry_.reset();
  return owner;
}

bool post_to_gui_thread(std::function<void()> call) {
  auto sender = pellamy_run_loop::RunLoop::gui_sender();
  // Without a GUI sender (no run loop on a GUI thread yet), nothing is queued and the caller sees
  // false.
  if (!sender) return false;
  return sender->post([call = std::move(call)]() { call(); });
}

}  // namespace rir
