/*
 * Converts GuiApi values to and from the lowercase CLAP window API strings, and formats a
 * GuiConfig for debug output.
 */
#include <cstring>

#include <fmt/format.h>

#include "veva_clap_adapter/ext/gui.hpp"

namespace veva_clap_adapter {
namespace {

// Capitalised names are used only for debug text. A value outside the three enumerators falls back
// to "Win32".
const char* api_name(GuiApi api) noexcept {
  switch (api) {
    case GuiApi::Cocoa: return "Cocoa";
    case GuiApi::Win32: return "Win32";
    case GuiApi::X11: return "X11";
  }
  return "Win32";
}

}  // namespace

// Matching is exact and case-sensitive against gui_api_text, so "Cocoa" or "X11" are not
// recognised; a null pointer gives nullopt.
std::optional<GuiApi> gui_api_from_text(const char* text) noexcept {
  if (text == nullptr) return std::nullopt;
  for (GuiApi api : {GuiApi::Cocoa, GuiApi::Win32, GuiApi::X11}) {
    if (std::strcmp(text, gui_api_text(api)) == 0) return api;
  }
  return std::nullopt;
}

// Serves both parsing and reporting the preferred API to the host; a value outside the enumerators
// gives "win32".
const char* gui_api_text(GuiApi api) noexcept {
  switch (api) {
    case GuiApi::Cocoa: return "cocoa";
    case GuiApi::Win32: return "win32";
    case GuiApi::X11: return "x11";
  }
  return "win32";
}

std::string gui_config_debug(const GuiConfig& config) {
  return fmt::format("GuiConfig {{ api: {}, is_floating: {} }}", api_name(config.api),
                     config.is_floating ? "true" : "false");
}

}  // namespace veva_clap_adapter
