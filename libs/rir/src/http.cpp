/*
 * Looks up request headers by case-insensitive name and extracts the path from the request URI.
 */
#include "rir/http.hpp"

namespace rir {
namespace {

// Folds only ASCII A to Z; every other byte, non-ASCII included, must match exactly.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string_view> HttpRequest::header(std::string_view name) const {
  // The first matching header wins. The view points into headers and stays valid as long as the
  // request does.
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return std::string_view(value);
  }
  return std::nullopt;
}

std::string_view HttpRequest::path() const {
  std::string_view rest = uri;
  const std::size_t cut = rest.find_first_of("?#");
  if (cut != std::string_view::npos) rest = rest.substr(0, cut);
  const std::size_t scheme = rest.find("://");
  if (scheme == std::string_view::npos) return rest;  // already a bare path
  rest.remove_prefix(scheme + 3);
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return {};
  return rest.substr(slash);
}

}  // namespace rir
