#pragma once

// The folder the browser engine keeps its data in, derived from the plug-in
// id so that every editor of one plug-in shares it and no id can point it
// outside the per-user folders.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace veva_rir_gui {

// Every character that is not an ASCII letter, digit, '-' or '.' becomes one
// '_' (each byte of a non-ASCII character too).
std::string safe_id(std::string_view plugin_id);

// The known folders the rule reads; absent when a folder does not resolve.
struct DataFolderRoots {
  std::optional<std::filesystem::path> roaming;
  std::optional<std::filesystem::path> local;
  std::filesystem::path temp;
};

// The process's own roots (platform layer).
DataFolderRoots system_data_folder_roots();

// <roaming>/<organization>/<application>/data/webview/<safe id> for an id of
// three or more dot-separated parts, else <temp>/<safe id>/webview/data.
// Organization and application go through the safe-name rule too; a part
// that is empty, "." or ".." after it sends the id to the temporary form.
std::filesystem::path gui_data_directory(std::string_view plugin_id, const DataFolderRoots& roots);
std::filesystem::path gui_data_directory(std::string_view plugin_id);

}  // namespace veva_rir_gui
