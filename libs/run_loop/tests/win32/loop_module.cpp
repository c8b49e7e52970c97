// A DLL that holds its own copy of the run loop, as the plug-in does: the
// unload tests load it, run a loop in it, release the loop on this thread or
// another, unload it and load it again.
#include <windows.h>

#include <chrono>
#include <memory>
#include <string>

#include "pellamy_run_loop/pump.hpp"
#include "pellamy_run_loop/run_loop.hpp"
#include "pellamy_run_loop/win32.hpp"
#include "veva_log/sink.hpp"

namespace {
std::shared_ptr<pellamy_run_loop::RunLoop> g_loop;
int g_runs = 0;
std::wstring g_class;
std::unique_ptr<veva_log::ScopedLogCapture> g_log;
std::string g_log_text;

HANDLE start_thread(LPTHREAD_START_ROUTINE routine) { return CreateThread(nullptr, 0, routine, nullptr, 0, nullptr); }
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

// Posts one call that counts a run from a thread of its own, and waits for
// that thread to end.
static void post_from_another_thread() {
  HANDLE thread = start_thread([](void*) -> DWORD {
    auto sender = pellamy_run_loop::RunLoop::gui_sender();
    if (sender) sender->post([] { ++g_runs; });
    return 0;
  });
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
}

// Posts one call from another thread, leaving it to the window's messages.
__declspec(dllexport) void loop_module_post() { post_from_another_thread(); }

// Posts one call from another thread and pumps until it ran; the number of
// calls run so far.
__declspec(dllexport) int loop_module_post_and_run() {
  post_from_another_thread();
  const int before = g_runs;
  for (int i = 0; i < 500 && g_runs == before; ++i) pellamy_run_loop::pump(*g_loop->platform(), 10);
  return g_runs;
}

// Leaves work for the window in the thread's queue: a wake behind a queued
// call and a due timer.
__declspec(dllexport) void loop_module_queue_work() {
  g_loop->platform()->schedule(std::chrono::milliseconds(0), [] { ++g_runs; });
  post_from_another_thread();
}

// The last deinit on this thread, then the last reference to the loop let go
// on a new thread; returns that thread's handle (the caller closes it).
__declspec(dllexport) HANDLE loop_module_release_elsewhere() {
  pellamy_run_loop::RunLoop::deinit();
  return start_thread([](void*) -> DWORD {
    g_loop.reset();
    return 0;
  });
}

// The last deinit on this thread; the module keeps its reference to the loop.
__declspec(dllexport) void loop_module_deinit_keeping_loop() { pellamy_run_loop::RunLoop::deinit(); }

// Lets go of the module's reference to the loop on the calling thread.
__declspec(dllexport) void loop_module_release() { g_loop.reset(); }

// The re-check's sends so far; how many of them failed goes to `failed`.
__declspec(dllexport) int loop_module_recheck_sends(int* failed) {
  const pellamy_run_loop::win32::RecheckSends sends = pellamy_run_loop::win32::recheck_sends();
  *failed = sends.failed;
  return sends.made;
}

// The window class name registered while the loop ran.
__declspec(dllexport) const wchar_t* loop_module_class_name() { return g_class.c_str(); }

__declspec(dllexport) void loop_module_deinit() {
  pellamy_run_loop::RunLoop::deinit();
  g_loop.reset();
}

__declspec(dllexport) int loop_module_live_windows() { return pellamy_run_loop::win32::live_window_count(); }

__declspec(dllexport) void loop_module_set_close_wait(int ms) {
  pellamy_run_loop::win32::set_close_wait(std::chrono::milliseconds(ms));
}

// Calls and timer calls of the loop that ran.
__declspec(dllexport) int loop_module_runs() { return g_runs; }

__declspec(dllexport) int loop_module_late_closes() { return pellamy_run_loop::win32::late_close_count(); }

__declspec(dllexport) void loop_module_set_after_close(void (*call)()) {
  pellamy_run_loop::win32::set_after_close(call);
}

__declspec(dllexport) void loop_module_set_close_requests_fail(bool fail) {
  pellamy_run_loop::win32::set_close_requests_fail(fail);
}

// Captures the run loop's log lines from now on.
__declspec(dllexport) void loop_module_capture_log() { g_log = std::make_unique<veva_log::ScopedLogCapture>(); }

// The run loop's log lines captured so far, one per line.
__declspec(dllexport) const char* loop_module_log() {
  g_log_text.clear();
  if (g_log) {
    for (const std::string& line : g_log->messages("pellamy_run_loop::run_loop")) g_log_text += line + "\n";
  }
  return g_log_text.c_str();
}
}
