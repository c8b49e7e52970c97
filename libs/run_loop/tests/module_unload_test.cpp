// A library holding a run loop can be unloaded after its last release and
// loaded again: no window, timer, queued message or window class of the first
// load is left behind to point into unloaded code, whichever thread let go
// of the loop last.
#ifdef _WIN32
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "platform/testing/eventually.hpp"
#include "test_support.hpp"

namespace {

using pellamy_run_loop::testing::own_loop_windows;
using pellamy_run_loop::testing::Watchdog;

struct LoopModule {
  HMODULE module = nullptr;
  bool (*init)() = nullptr;
  void (*post)() = nullptr;
  int (*post_and_run)() = nullptr;
  void (*queue_work)() = nullptr;
  HANDLE (*release_elsewhere)() = nullptr;
  const wchar_t* (*class_name)() = nullptr;
  void (*deinit)() = nullptr;
  int (*live_windows)() = nullptr;
  void (*set_close_wait)(int) = nullptr;
  int (*late_closes)() = nullptr;
  int (*runs)() = nullptr;
  void (*set_after_close)(void (*)()) = nullptr;
  void (*set_close_requests_fail)(bool) = nullptr;
  void (*capture_log)() = nullptr;
  const char* (*log)() = nullptr;
  void (*deinit_keeping_loop)() = nullptr;
  void (*release)() = nullptr;
  int (*recheck_sends)(int*) = nullptr;

  template <typename F>
  void bind(F& slot, const char* name) {
    slot = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  }
  explicit LoopModule(const wchar_t* path) : module(LoadLibraryW(path)) {
    if (module == nullptr) return;
    bind(init, "loop_module_init");
    bind(post, "loop_module_post");
    bind(post_and_run, "loop_module_post_and_run");
    bind(queue_work, "loop_module_queue_work");
    bind(release_elsewhere, "loop_module_release_elsewhere");
    bind(class_name, "loop_module_class_name");
    bind(deinit, "loop_module_deinit");
    bind(live_windows, "loop_module_live_windows");
    bind(set_close_wait, "loop_module_set_close_wait");
    bind(late_closes, "loop_module_late_closes");
    bind(runs, "loop_module_runs");
    bind(set_after_close, "loop_module_set_after_close");
    bind(set_close_requests_fail, "loop_module_set_close_requests_fail");
    bind(capture_log, "loop_module_capture_log");
    bind(log, "loop_module_log");
    bind(deinit_keeping_loop, "loop_module_deinit_keeping_loop");
    bind(release, "loop_module_release");
    bind(recheck_sends, "loop_module_recheck_sends");
  }
  bool complete() const {
    return module && init && post && post_and_run && queue_work && release_elsewhere && class_name && deinit &&
           live_windows && set_close_wait && late_closes && runs && set_after_close &&
           set_close_requests_fail && capture_log && log && deinit_keeping_loop && release && recheck_sends;
  }
};

std::wstring module_path() { return std::filesystem::path(RUN_LOOP_TEST_MODULE_PATH).wstring(); }
std::wstring module_file_name() { return std::filesystem::path(RUN_LOOP_TEST_MODULE_PATH).filename().wstring(); }
// The same module in a file of another name: loaded as a module of its own.
std::wstring module_copy_path() { return std::filesystem::path(RUN_LOOP_TEST_MODULE_COPY_PATH).wstring(); }

bool class_exists(HMODULE module, const std::wstring& name) {
  WNDCLASSEXW info{};
  info.cbSize = sizeof info;
  return GetClassInfoExW(module, name.c_str(), &info) != 0;
}

bool loaded(const std::wstring& file_name = module_file_name()) {
  return GetModuleHandleW(file_name.c_str()) != nullptr;
}

// A host's GUI thread: runs `start` on itself, then a message loop that
// dispatches every message until it is ended.
class HostGuiThread {
 public:
  explicit HostGuiThread(const std::function<void()>& start) {
    std::promise<DWORD> started;
    std::future<DWORD> id = started.get_future();
    thread_ = std::thread([this, &start, &started] {
      start();
      MSG msg;
      PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the thread's queue exists from here on
      started.set_value(GetCurrentThreadId());
      while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (msg.hwnd == nullptr && msg.message == kRoundTrip) {
          SetEvent(reinterpret_cast<HANDLE>(msg.lParam));
          continue;
        }
        if (msg.message == WM_TIMER && is_loop_window(msg.hwnd)) ++loop_timers_;
        DispatchMessageW(&msg);
      }
    });
    id_ = id.get();
  }
  ~HostGuiThread() { end(); }
  HostGuiThread(const HostGuiThread&) = delete;
  HostGuiThread& operator=(const HostGuiThread&) = delete;

  // True once the thread has retrieved a message posted after this call:
  // every message sent to it before then has been handled.
  bool round_trip() {
    HANDLE seen = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const bool ok = seen != nullptr && PostThreadMessageW(id_, kRoundTrip, 0, reinterpret_cast<LPARAM>(seen)) &&
                    WaitForSingleObject(seen, 30'000) == WAIT_OBJECT_0;
    if (seen != nullptr) CloseHandle(seen);
    return ok;
  }

  // How many WM_TIMER messages it has dispatched to our loop's windows.
  int loop_timers() const { return loop_timers_.load(); }

  // Ends the message loop and the thread.
  void end() {
    if (!thread_.joinable()) return;
    PostThreadMessageW(id_, WM_QUIT, 0, 0);
    thread_.join();
  }

 private:
  static constexpr UINT kRoundTrip = WM_APP;
  static bool is_loop_window(HWND window) {
    wchar_t title[64] = {};
    return window != nullptr && GetWindowTextW(window, title, 64) > 0 &&
           std::wstring(title) == L"Irondash RunLoop Window";
  }
  std::atomic<int> loop_timers_{0};
  std::thread thread_;
  DWORD id_ = 0;
};

// Nothing of the library's loop is left in the process: no window, and no
// message in this (the window's) thread's queue.
void expect_nothing_left() {
  EXPECT_EQ(own_loop_windows(), 0);
  MSG msg;
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) << "message 0x" << std::hex << msg.message;
}

TEST(ModuleUnload, LoadRunUnloadAndLoadAgain) {
  const std::wstring path = module_path();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    LoopModule dll(path.c_str());
    ASSERT_TRUE(dll.complete()) << "LoadLibraryW: error " << GetLastError();
    ASSERT_TRUE(dll.init());
    const std::wstring name = dll.class_name();
    EXPECT_TRUE(class_exists(dll.module, name));
    EXPECT_EQ(dll.live_windows(), 1);
    EXPECT_EQ(dll.post_and_run(), 1);
    dll.queue_work();
    dll.deinit();
    EXPECT_EQ(dll.runs(), 1) << "queued work ran after the last deinit";
    EXPECT_EQ(dll.live_windows(), 0);
    EXPECT_FALSE(class_exists(dll.module, name)) << "class left registered after the last deinit";
    ASSERT_TRUE(FreeLibrary(dll.module));
    EXPECT_FALSE(loaded());
    expect_nothing_left();
  }
}

// The last reference to the loop goes on another thread while the window's
// thread runs a host's message loop: that release waits for the window's
// thread to take the window down, so once it is over the library can go.
TEST(ModuleUnload, ALoopReleasedOnAnotherThreadLeavesNothingBehind) {
  Watchdog watchdog("release on another thread", std::chrono::seconds(120));
  LoopModule dll(module_path().c_str());
  ASSERT_TRUE(dll.complete()) << "LoadLibraryW: error " << GetLastError();
  dll.set_close_wait(90'000);  // far beyond what a pumping thread needs, even on a loaded machine
  ASSERT_TRUE(dll.init());
  const std::wstring name = dll.class_name();
  dll.queue_work();
  HANDLE releaser = dll.release_elsewhere();
  ASSERT_NE(releaser, nullptr);
  for (;;) {
    const DWORD woke = MsgWaitForMultipleObjectsEx(1, &releaser, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    if (woke == WAIT_OBJECT_0) break;
    ASSERT_EQ(woke, WAIT_OBJECT_0 + 1);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
  CloseHandle(releaser);
  EXPECT_EQ(dll.late_closes(), 0);
  EXPECT_EQ(dll.live_windows(), 0);
  EXPECT_FALSE(class_exists(dll.module, name));
  ASSERT_TRUE(FreeLibrary(dll.module));
  EXPECT_FALSE(loaded());
  expect_nothing_left();
}

// A loop taken down while its re-check runs (a recovery armed for a call
// whose wake the host has not dispatched) stops the re-check before the
// release returns: none comes once the library is gone.
TEST(ModuleUnload, AnUnloadWhileTheRecheckRunsLeavesNoneBehind) {
  Watchdog watchdog("unload while the re-check runs", std::chrono::seconds(120));
  LoopModule dll(module_path().c_str());
  ASSERT_TRUE(dll.complete()) << "LoadLibraryW: error " << GetLastError();
  ASSERT_TRUE(dll.init());
  dll.post();
  MSG msg;
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // a look that dispatches nothing arms the recovery
  dll.deinit();
  EXPECT_EQ(dll.runs(), 0);
  ASSERT_TRUE(FreeLibrary(dll.module));
  EXPECT_FALSE(loaded());
  // Ten of the re-check's periods, looking at the thread's messages.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (std::chrono::steady_clock::now() < end) {
    MsgWaitForMultipleObjectsEx(0, nullptr, 10, QS_ALLINPUT, 0);
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
  }
  expect_nothing_left();
}

// How often the window's thread found the library gone while it was still
// in it (see slow_end_of_close).
std::atomic<int> g_unloaded_under_the_window_thread{0};

// The window's thread at the very end of a teardown that another thread
// asked for, still inside the library: descheduled for a while, as on a
// loaded machine, then it looks whether the library is still there.
void slow_end_of_close() {
  Sleep(50);
  if (!loaded()) ++g_unloaded_under_the_window_thread;
}

// The last reference goes on another thread while the window's thread runs a
// host's message loop, and the host unloads the library the moment that
// release returns, with the window's thread slowed at the very end of its
// teardown. The release returns only once that thread has left the library:
// otherwise it would resume in code that is no longer there.
TEST(ModuleUnload, AnUnloadRightAfterAReleaseOnAnotherThreadFindsTheWindowsThreadOutOfTheLibrary) {
  Watchdog watchdog("unload after a release on another thread", std::chrono::seconds(120));
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    LoopModule dll(module_path().c_str());
    ASSERT_TRUE(dll.complete()) << "LoadLibraryW: error " << GetLastError();
    dll.set_close_wait(90'000);  // far beyond what a pumping thread needs, even on a loaded machine
    dll.set_after_close(&slow_end_of_close);
    HANDLE releaser = nullptr;
    HostGuiThread gui([&] {
      if (!dll.init()) return;
      dll.queue_work();
      releaser = dll.release_elsewhere();
    });
    ASSERT_NE(releaser, nullptr);
    ASSERT_EQ(WaitForSingleObject(releaser, INFINITE), WAIT_OBJECT_0);
    CloseHandle(releaser);
    ASSERT_TRUE(FreeLibrary(dll.module));
    EXPECT_FALSE(loaded()) << "left loaded: the release gave up on the window's thread";
    // The window's thread goes on with its message loop.
    EXPECT_TRUE(gui.round_trip());
    gui.end();
    EXPECT_EQ(g_unloaded_under_the_window_thread.load(), 0);
    EXPECT_EQ(own_loop_windows(), 0);
  }
}

// A release on another thread whose close request cannot be sent while the
// window is still there: nothing was queued, so the window stays until its
// thread ends, the library stays loaded, and the log says just that. The
// one-shot timer of a recovery that was armed then fires once, not for as
// long as the window lives. On a copy of the module, which stays in the
// process from here on.
TEST(ModuleUnload, ACloseRequestThatCannotBeSentLeavesTheWindowUntilItsThreadEnds) {
  Watchdog watchdog("close request not sent", std::chrono::seconds(120));
  const std::wstring path = module_copy_path();
  LoopModule dll(path.c_str());
  ASSERT_TRUE(dll.complete()) << "LoadLibraryW: error " << GetLastError();
  dll.set_close_requests_fail(true);
  dll.capture_log();
  HANDLE releaser = nullptr;
  HostGuiThread gui([&] {
    if (!dll.init()) return;
    // A call from another thread, and a look at the messages that
    // dispatches none: the recovery finds the call's wake still queued and
    // arms its timer.
    dll.post();
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
    releaser = dll.release_elsewhere();
  });
  ASSERT_NE(releaser, nullptr);
  ASSERT_EQ(WaitForSingleObject(releaser, INFINITE), WAIT_OBJECT_0);
  CloseHandle(releaser);
  EXPECT_EQ(dll.late_closes(), 1);
  EXPECT_EQ(std::string(dll.log()),
            "the loop's release on another thread could not ask the message window's thread to take it down "
            "(error 1816): no request was queued; the window stays until its thread ends, and the library stays "
            "loaded\n");
  // The window's thread handles its messages; no request is among them.
  ASSERT_TRUE(gui.round_trip());
  EXPECT_EQ(own_loop_windows(), 1);
  // The recovery timer comes once; ten of its periods later it has not
  // come again.
  EXPECT_TRUE(platform::testing::eventually([&] { return gui.loop_timers() >= 1; }));
  Sleep(500);
  ASSERT_TRUE(gui.round_trip());
  EXPECT_EQ(gui.loop_timers(), 1);
  gui.end();
  EXPECT_EQ(own_loop_windows(), 0) << "the window outlived its thread";
  ASSERT_TRUE(FreeLibrary(dll.module));
  EXPECT_TRUE(loaded(std::filesystem::path(path).filename().wstring())) << "unloaded under its window's class";
}

// A release on another thread whose window's thread ends with the close
// request still queued: the system answers the request for the dead thread
// and destroys its windows, so no teardown of ours ran, and none is claimed.
// No window is left, so the class goes and the library may be unloaded; the
// log says what happened.
TEST(ModuleUnload, AWindowsThreadThatEndsBeforeTheCloseRequestLeavesNoClassBehind) {
  Watchdog watchdog("window thread ending first", std::chrono::seconds(120));
  LoopModule dll(module_path().c_str());
  ASSERT_TRUE(dll.complete()) << "LoadLibraryW: error " << GetLastError();
  dll.set_close_wait(90'000);  // far beyond what the answer for an ended thread takes
  dll.capture_log();
  std::wstring name;
  HANDLE releaser = nullptr;
  std::thread gui([&] {
    if (!dll.init()) return;
    name = dll.class_name();
    releaser = dll.release_elsewhere();
    // The request arrives; the thread ends without looking at it.
    MsgWaitForMultipleObjectsEx(0, nullptr, 60'000, QS_SENDMESSAGE, 0);
  });
  gui.join();
  ASSERT_NE(releaser, nullptr);
  ASSERT_EQ(WaitForSingleObject(releaser, 60'000), WAIT_OBJECT_0);
  CloseHandle(releaser);
  EXPECT_EQ(std::string(dll.log()),
            "the message window's thread ended before it took the window down after the loop's release on another "
            "thread: the window went with its thread, and its class is unregistered\n");
  EXPECT_EQ(dll.late_closes(), 0);
  EXPECT_EQ(dll.live_windows(), 0);
  EXPECT_EQ(own_loop_windows(), 0);
  EXPECT_FALSE(class_exists(dll.module, name)) << "class left registered";
  ASSERT_TRUE(FreeLibrary(dll.module));
  EXPECT_FALSE(loaded());
}

// A window's thread that ends after its last deinit with a recovery armed
// (a call's wake not yet dispatched), while another thread still holds the
// loop: the window went with its thread, so the re-check's send to it fails,
// and it sends nothing more until the loop is let go of, however long that
// takes. The release then finds the thread ended, as above.
TEST(ModuleUnload, TheRecheckStopsAtAWindowWhoseThreadHasEnded) {
  Watchdog watchdog("re-check after the window's thread ended", std::chrono::seconds(120));
  LoopModule dll(module_path().c_str());
  ASSERT_TRUE(dll.complete()) << "LoadLibraryW: error " << GetLastError();
  dll.set_close_wait(90'000);  // far beyond what the answer for an ended thread takes
  // The re-check's first send comes a period (100 ms) after the recovery is
  // armed; a round whose send reached the window before its thread ended
  // shows nothing, and is made again.
  bool failed_at_the_ended_thread = false;
  for (int round = 0; round < 5 && !failed_at_the_ended_thread; ++round) {
    SCOPED_TRACE(round);
    int failed_before = 0;
    const int made_before = dll.recheck_sends(&failed_before);
    std::thread gui([&] {
      if (!dll.init()) return;
      // A call from another thread, and a look at the messages that
      // dispatches none: the recovery finds the call's wake still queued and
      // arms its timer, and with it the re-check.
      dll.post();
      MSG msg;
      PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
      dll.deinit_keeping_loop();
    });
    gui.join();
    int failed = 0;
    ASSERT_TRUE(platform::testing::eventually([&] { return dll.recheck_sends(&failed) > made_before; }));
    failed_at_the_ended_thread = failed > failed_before;
    if (failed_at_the_ended_thread) {
      EXPECT_EQ(dll.recheck_sends(&failed), made_before + 1);
      // Five of its periods later it has sent nothing more.
      Sleep(500);
      EXPECT_EQ(dll.recheck_sends(&failed), made_before + 1);
      EXPECT_EQ(failed, failed_before + 1);
    }
    dll.release();
    EXPECT_EQ(dll.late_closes(), 0);
    EXPECT_EQ(dll.live_windows(), 0);
    EXPECT_EQ(own_loop_windows(), 0);
  }
  EXPECT_TRUE(failed_at_the_ended_thread) << "every round's re-check reached the window before its thread ended";
  EXPECT_EQ(dll.runs(), 0);
  ASSERT_TRUE(FreeLibrary(dll.module));
  EXPECT_FALSE(loaded());
}

// The same release while the window's thread is blocked on the releasing
// thread and handles no message: the release gives up after its bound, and
// the library stays loaded (FreeLibrary does not unmap it) until the window,
// whose procedure lives in it, is gone. That happens the next time its
// thread looks at its messages; calls and timers still queued never run.
// Defined last, so that it runs last when the tests share a process: the
// library stays in the process from here on.
TEST(ModuleUnload, AWindowLeftToItsBlockedThreadKeepsTheLibraryLoaded) {
  Watchdog watchdog("release on another thread", std::chrono::seconds(120));
  LoopModule dll(module_path().c_str());
  ASSERT_TRUE(dll.complete()) << "LoadLibraryW: error " << GetLastError();
  dll.set_close_wait(100);
  ASSERT_TRUE(dll.init());
  const std::wstring name = dll.class_name();
  dll.queue_work();
  HANDLE releaser = dll.release_elsewhere();
  ASSERT_NE(releaser, nullptr);
  ASSERT_EQ(WaitForSingleObject(releaser, INFINITE), WAIT_OBJECT_0);  // handles no message meanwhile
  CloseHandle(releaser);
  EXPECT_EQ(dll.late_closes(), 1);
  EXPECT_EQ(own_loop_windows(), 1);
  ASSERT_TRUE(FreeLibrary(dll.module));
  ASSERT_TRUE(loaded()) << "unloaded while its window is still there";

  MSG msg;
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the window's thread looks at its messages
  EXPECT_EQ(dll.live_windows(), 0);
  EXPECT_FALSE(class_exists(dll.module, name));
  EXPECT_EQ(dll.runs(), 0);
  expect_nothing_left();
}

}  // namespace
#endif
