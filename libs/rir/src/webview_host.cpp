#include "rir/webview_host.hpp"

namespace rir {

void WebViewAttributes::add_scheme(std::string name, SchemeHandler handler) {
  for (const auto& [held, unused] : schemes) {
    if (held == name) {
      if (!error) error = "custom scheme \"" + name + "\" is already registered";
      return;
    }
  }
  schemes.emplace_back(std::move(name), std::move(handler));
}

}  // namespace rir
