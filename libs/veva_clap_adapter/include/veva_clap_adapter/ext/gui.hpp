#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "veva_clap_adapter/result.hpp"

namespace veva_clap_adapter {

enum class GuiApi : std::uint8_t { Cocoa = 0, Win32 = 1, X11 = 2 };

// The editor configuration the host asks for.
struct GuiConfig {
  GuiApi api = GuiApi::Win32;
  bool is_floating = false;
  friend bool operator==(const GuiConfig&, const GuiConfig&) = default;
};

// The CLAP window-API texts "cocoa", "win32" and "x11", compared exactly
// (case included); a null or any other text is no API.
std::optional<GuiApi> gui_api_from_text(const char* text) noexcept;
const char* gui_api_text(GuiApi api) noexcept;

// Debug form: "GuiConfig { api: Win32, is_floating: false }".
std::string gui_config_debug(const GuiConfig& config);

// A host window to embed the editor in; the handle is never null or zero.
struct ParentWindow {
  GuiApi api = GuiApi::Win32;
  std::uintptr_t handle = 0;  // NSView*, HWND, or the 32-bit X11 window id
  friend bool operator==(const ParentWindow&, const ParentWindow&) = default;
};

struct ResizeHints {
  bool can_resize_horizontally = false;
  bool can_resize_vertically = false;
  bool preserve_aspect_ratio = false;
  std::uint32_t aspect_ratio_width = 0;
  std::uint32_t aspect_ratio_height = 0;
};

struct GuiSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const GuiSize&, const GuiSize&) = default;
};

// Main thread only.
class PluginGui {
 public:
  virtual ~PluginGui() = default;
  virtual bool is_api_supported(GuiConfig config) = 0;
  virtual std::optional<GuiConfig> get_preferred_api() = 0;
  virtual Status create(GuiConfig config) = 0;
  virtual void destroy() = 0;
  virtual Status set_scale(double scale) = 0;
  virtual Result<GuiSize> get_size() = 0;
  virtual bool can_resize() = 0;
  virtual std::optional<ResizeHints> get_resize_hints() = 0;
  virtual Result<GuiSize> adjust_size(GuiSize size) = 0;
  virtual Status set_size(GuiSize size) = 0;
  virtual Status set_parent(ParentWindow window) = 0;
  virtual Status show() = 0;
  virtual Status hide() = 0;
};

}  // namespace veva_clap_adapter
