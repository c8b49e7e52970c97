#pragma once

#include <cstdint>
#include <string>

#include "pellamy_run_loop/platform_run_loop.hpp"

// The Win32 back end's face: the GUI thread's message-only window, whose
// WM_USER messages drain the call queue and whose WM_TIMER runs the timer
// pass. The host's message loop dispatches them; a test uses pump().
namespace pellamy_run_loop::win32 {

// The message window of `loop` as an integer (an HWND); 0 when `loop` does not
// run on the Win32 back end or its window is gone.
std::uintptr_t window(const PlatformRunLoop& loop);

// The registered window class name while any message window exists, else
// empty. The class is registered with the first window and unregistered with
// the last, so a library unloaded after its last deinit leaves no class (whose
// window procedure would point into unloaded code) behind.
std::wstring registered_class_name();

// How many message windows of ours exist in the process.
int live_window_count();

}  // namespace pellamy_run_loop::win32
