/*
 * Collects custom scheme registrations, keeping only the first duplicate-name error, and gives
 * native views a default batch evaluation that runs the joined script text once.
 */
#include "rir/webview_host.hpp"

#include "rir/script_text.hpp"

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

HostResult NativeView::evaluate_scripts(const std::vector<PageScript>& scripts, std::string_view document_token) {
  return evaluate_script(joined_scripts(scripts, document_token));
}

}  // namespace rir
