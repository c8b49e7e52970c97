#include "veva_rir_gui/data_folder.hpp"

#include <vector>

#include "platform/paths.hpp"

namespace veva_rir_gui {

namespace {

bool is_safe_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// A folder name that stays a single component below its parent: the
// safe-name rule removes separators and drive colons, and what is left must
// not be empty or a relative step.
std::optional<std::string> safe_component(std::string_view text) {
  std::string safe = safe_id(text);
  if (safe.empty() || safe == "." || safe == "..") return std::nullopt;
  return safe;
}

std::filesystem::path temporary_form(const std::filesystem::path& temp, const std::string& id) {
  return temp / id / "webview" / "data";
}

}  // namespace

std::string safe_id(std::string_view plugin_id) {
  std::string out;
  out.reserve(plugin_id.size());
  for (const char c : plugin_id) out.push_back(is_safe_char(static_cast<unsigned char>(c)) ? c : '_');
  return out;
}

DataFolderRoots system_data_folder_roots() {
  return DataFolderRoots{platform::roaming_app_data_dir(), platform::local_app_data_dir(), platform::temp_dir()};
}

std::filesystem::path gui_data_directory(std::string_view plugin_id, const DataFolderRoots& roots) {
  // The id's own safe form names the last folder; an id that makes no usable
  // name ("", ".", "..") gets one that cannot step out of its parent.
  std::string id = safe_id(plugin_id);
  if (!safe_component(plugin_id)) id = "_" + id;

  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = plugin_id.find('.', start);
    parts.push_back(plugin_id.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  std::string application;
  for (std::size_t i = 2; i < parts.size(); ++i) {
    if (i > 2) application += '-';
    application += parts[i];
  }
  if (parts.size() >= 2 && !application.empty() && roots.roaming && roots.local) {
    const auto organization = safe_component(parts[1]);
    const auto app = safe_component(application);
    if (organization && app) return *roots.roaming / *organization / *app / "data" / "webview" / id;
  }
  return temporary_form(roots.temp, id);
}

std::filesystem::path gui_data_directory(std::string_view plugin_id) {
  return gui_data_directory(plugin_id, system_data_folder_roots());
}

}  // namespace veva_rir_gui
