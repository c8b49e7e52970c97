#pragma once

// A URL frontend is probed before it is loaded when it points at this
// machine over http or https; an unreachable one is replaced by an error page
// that can retry.

#include <string>
#include <string_view>
#include <variant>

namespace veva_rir_gui {

struct ProbeReachable {};
struct ProbeSkipped {};
struct ProbeFailure {
  std::string target;
  std::string error;
};
using ProbeOutcome = std::variant<ProbeReachable, ProbeSkipped, ProbeFailure>;

// The probe's one budget across all addresses, in milliseconds.
inline constexpr int kProbeBudgetMs = 500;

ProbeOutcome probe_url(std::string_view url);

std::string escape_html(std::string_view text);
std::string escape_js_string(std::string_view text);

// The full error page for a URL that could not be reached.
std::string url_error_page(std::string_view url, std::string_view target, std::string_view error);

}  // namespace veva_rir_gui
