#pragma once

// Where a session's web context comes from. By default a headless browser on
// the data folder: one browser per folder in the process, shared by every
// editor on that folder, each process in its own sub-folder (a browser on a
// profile another process uses would exit at once). Tests put the fake back
// end in its place.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "rir/webview_host.hpp"

namespace veva_rir_gui {

// A web context on `data_folder`, or an error text for the log.
using WebContextOpener =
    std::function<std::variant<rir::WebContext, std::string>(const std::filesystem::path& data_folder)>;

// Replaces the process's opener; an empty one restores the browser.
// GUI thread (or before any editor exists).
void set_web_context_opener(WebContextOpener opener);

// Opens a web context with the process's opener.
std::variant<rir::WebContext, std::string> open_web_context(const std::filesystem::path& data_folder);

// What an editor reports where this build has no webview back end (the
// Windows build: its back end would be WebView2, which it cannot reach).
inline constexpr std::string_view kEditorNotAvailable = "the editor is not available in this build";

// False when open_web_context can only fail in this build: no browser back
// end is built in and no opener has been set for the process. A product
// asks this before it offers a host an editor at all.
bool web_context_available();

// The browser opener itself: shares one browser per folder within the
// process; the browser's profile is the folder's sub-folder for this process.
std::variant<rir::WebContext, std::string> open_browser_web_context(const std::filesystem::path& data_folder);

// Browsers of this process that are running now (shared ones count once).
std::size_t running_browser_count();

}  // namespace veva_rir_gui
