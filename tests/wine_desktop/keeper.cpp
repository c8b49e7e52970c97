// Keeps Wine's desktop up for a whole test run. Wine starts its desktop
// process when a process first needs a window and ends it when the last such
// process has gone; with hundreds of short test processes starting at once, a
// process can give up waiting for a desktop that is still starting. This
// program holds a hidden window until scripts/test-windows stops it.
#include <windows.h>

int main() {
  HWND window = CreateWindowExW(0, L"STATIC", L"quillon desktop keeper", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  if (window == nullptr) return 1;
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  return 0;
}
