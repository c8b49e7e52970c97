// A DLL that holds its own copy of the run loop, as the plug-in does: the
// unload test loads it, runs a loop in it, unloads it and loads it again.
#include <windows.h>

#include <memory>
#include <string>

#include "pellamy_run_loop/pump.hpp"
#include "pellamy_run_loop/run_loop.hpp"
#include "pellamy_run_loop/win32.hpp"

namespace {
std::shared_ptr<pellamy_run_loop::RunLoop> g_loop;
int g_runs = 0;
std::wstring g_class;
}  // namespace

extern "C" {

// Starts the loop on the calling thread; false when init failed.
__declspec(dllexport) bool loop_module_init() {
  auto loop = pellamy_run_loop::RunLoop::init();
  if (!loop) return false;
  g_loop = *loop;
  g_class = pellamy_run_loop::win32::registered_class_name();
  return true;
}

// Posts one call from another thread and pumps until it ran; the number of
// calls run so far.
__declspec(dllexport) int loop_module_post_and_run() {
  HANDLE thread = CreateThread(
      nullptr, 0,
      [](void*) -> DWORD {
        auto sender = pellamy_run_loop::RunLoop::gui_sender();
        if (sender) sender->post([] { ++g_runs; });
        return 0;
      },
      nullptr, 0, nullptr);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  const int before = g_runs;
  for (int i = 0; i < 500 && g_runs == before; ++i) pellamy_run_loop::pump(*g_loop->platform(), 10);
  return g_runs;
}

// The window class name registered while the loop ran.
__declspec(dllexport) const wchar_t* loop_module_class_name() { return g_class.c_str(); }

__declspec(dllexport) void loop_module_deinit() {
  pellamy_run_loop::RunLoop::deinit();
  g_loop.reset();
}

__declspec(dllexport) int loop_module_live_windows() { return pellamy_run_loop::win32::live_window_count(); }
}
