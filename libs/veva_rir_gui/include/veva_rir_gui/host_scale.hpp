#pragma once

// Cubase hosting the plug-in as a VST3 reports a scale that does not match
// the window's real DPI; for that one host and format the controller asks the
// window instead.

#include <cstdint>
#include <optional>

#include "veva_clap_adapter/ext/gui.hpp"
#include "veva_clap_adapter/host_context.hpp"

namespace veva_rir_gui {

// The two OS ways of reading a window's DPI. Each answers nothing when the
// function is not available on this system (looked up once per process and
// remembered, also when it is missing).
class WindowDpiSource {
 public:
  virtual ~WindowDpiSource() = default;
  // The window's DPI; 0 when the call failed.
  virtual std::optional<std::uint32_t> dpi_for_window(std::uintptr_t window) = 0;
  // The horizontal effective DPI of the monitor nearest the window; nothing
  // also when there is no monitor or the call did not succeed.
  virtual std::optional<std::uint32_t> dpi_for_monitor(std::uintptr_t window) = 0;
};

// The process's own source (on systems without these calls neither is available).
WindowDpiSource& system_window_dpi();

// The scale to use for `scale` as the host reported it.
double corrected_host_scale(veva_clap_adapter::HostApplication host, veva_clap_adapter::PluginFormat format,
                            double scale, std::optional<veva_clap_adapter::ParentWindow> parent,
                            WindowDpiSource& dpi = system_window_dpi());

}  // namespace veva_rir_gui
