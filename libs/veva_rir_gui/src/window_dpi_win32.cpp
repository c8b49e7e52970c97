#include <windows.h>

#include "veva_rir_gui/host_scale.hpp"

// GetDpiForWindow arrived with Windows 10 1607 and GetDpiForMonitor lives in
// shcore.dll (Windows 8.1): both are looked up once per process, so the
// library still loads where either is missing. A failed look-up is
// remembered and never retried; the modules stay loaded for the process.

namespace veva_rir_gui {
namespace {

using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
// MONITOR_DPI_TYPE is an enum whose MDT_EFFECTIVE_DPI is 0.
using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
constexpr int kEffectiveDpi = 0;

template <typename F>
F look_up(const wchar_t* module_name, const char* procedure) {
  HMODULE module = LoadLibraryW(module_name);
  if (module == nullptr) return nullptr;
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, procedure)));
}

class Win32WindowDpi final : public WindowDpiSource {
 public:
  std::optional<std::uint32_t> dpi_for_window(std::uintptr_t window) override {
    static const auto get = look_up<GetDpiForWindowFn>(L"user32.dll", "GetDpiForWindow");
    if (get == nullptr) return std::nullopt;
    return get(reinterpret_cast<HWND>(window));
  }

  std::optional<std::uint32_t> dpi_for_monitor(std::uintptr_t window) override {
    static const auto get = look_up<GetDpiForMonitorFn>(L"shcore.dll", "GetDpiForMonitor");
    if (get == nullptr) return std::nullopt;
    HMONITOR monitor = MonitorFromWindow(reinterpret_cast<HWND>(window), MONITOR_DEFAULTTONEAREST);
    if (monitor == nullptr) return std::nullopt;
    UINT dpi_x = 0;
    UINT dpi_y = 0;
    if (get(monitor, kEffectiveDpi, &dpi_x, &dpi_y) != S_OK) return std::nullopt;
    return dpi_x;
  }
};

}  // namespace

WindowDpiSource& system_window_dpi() {
  static Win32WindowDpi source;
  return source;
}

}  // namespace veva_rir_gui
