/*
 * Cubase's VST3 host scale is replaced by the DPI of the Win32 parent window divided by 96, or by
 * the monitor's DPI when the window reports none or zero; every other host, format or parent
 * returns the scale unchanged. For example, a window DPI of 144 gives 1.5.
 */
#include "veva_rir_gui/host_scale.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "veva_log/log.hpp"

namespace veva_rir_gui {

namespace vca = veva_clap_adapter;

double corrected_host_scale(vca::HostApplication host, vca::PluginFormat format, double scale,
                            std::optional<vca::ParentWindow> parent, WindowDpiSource& dpi) {
  if (host != vca::HostApplication::SteinbergCubase || format != vca::PluginFormat::Vst3) return scale;
  if (!parent || parent->api != vca::GuiApi::Win32 || parent->handle == 0) return scale;

  double result = scale;
  if (auto window_dpi = dpi.dpi_for_window(parent->handle); window_dpi && *window_dpi != 0) {
    result = static_cast<double>(*window_dpi) / 96.0;
  } else if (auto monitor_dpi = dpi.dpi_for_monitor(parent->handle); monitor_dpi && *monitor_dpi != 0) {
    result = static_cast<double>(*monitor_dpi) / 96.0;
  }
  // Only a real change is logged.
  if (std::fabs(result - scale) > std::numeric_limits<double>::epsilon()) {
    veva_log::info("veva_rir_gui::controller",
                   fmt::format("rir controller: corrected Cubase VST3 host scale from {} to {}", scale, result));
  }
  return result;
}

}  // namespace veva_rir_gui
