#include "veva_rir_gui/host_scale.hpp"

// There are no Win32 windows to ask here; the Win32 build looks the two
// functions up in user32.dll and shcore.dll instead.

namespace veva_rir_gui {
namespace {

class NoWindowDpi final : public WindowDpiSource {
 public:
  std::optional<std::uint32_t> dpi_for_window(std::uintptr_t) override { return std::nullopt; }
  std::optional<std::uint32_t> dpi_for_monitor(std::uintptr_t) override { return std::nullopt; }
};

}  // namespace

WindowDpiSource& system_window_dpi() {
  static NoWindowDpi source;
  return source;
}

}  // namespace veva_rir_gui
