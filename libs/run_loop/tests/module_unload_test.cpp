// A library holding a run loop can be unloaded after its last release and
// loaded again: no window, timer, queued message or window class of the first
// load is left behind to point into unloaded code, whichever thread let go
// of the loop last.
#ifdef _WIN32
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>

#include "test_support.hpp"

namespace {

using pellamy_run_loop::testing::own_loop_windows;
using pellamy_run_loop::testing::Watchdog;

struct LoopModule {
  HMODULE module = nullptr;
  bool (*init)() = nullptr;
  int (*post_and_run)() = nullptr;
  void (*queue_work)() = nullptr;
  HANDLE (*release_elsewhere)() = nullptr;
  const wchar_t* (*class_name)() = nullptr;
  void (*deinit)() = nullptr;
  int (*live_windows)() = nullptr;
  void (*set_close_wait)(int) = nullptr;
  int (*late_closes)() = nullptr;
  int (*runs)() = nullptr;

  template <typename F>
  void bind(F& slot, const char* name) {
    slot = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  }
  explicit LoopModule(const wchar_t* path) : module(LoadLibraryW(path)) {
    if (module == nullptr) return;
    bind(init, "loop_module_init");
    bind(post_and_run, "loop_module_post_and_run");
    bind(queue_work, "loop_module_queue_work");
    bind(release_elsewhere, "loop_module_release_elsewhere");
    bind(class_name, "loop_module_class_name");
    bind(deinit, "loop_module_deinit");
    bind(live_windows, "loop_module_live_windows");
    bind(set_close_wait, "loop_module_set_close_wait");
    bind(late_closes, "loop_module_late_closes");
    bind(runs, "loop_module_runs");
  }
  bool complete() const {
    return module && init && post_and_run && queue_work && release_elsewhere && class_name && deinit &&
           live_windows && set_close_wait && late_closes && runs;
  }
};

std::wstring module_path() { return std::filesystem::path(RUN_LOOP_TEST_MODULE_PATH).wstring(); }
std::wstring module_file_name() { return std::filesystem::path(RUN_LOOP_TEST_MODULE_PATH).filename().wstring(); }

bool class_exists(HMODULE module, const std::wstring& name) {
  WNDCLASSEXW info{};
  info.cbSize = sizeof info;
  return GetClassInfoExW(module, name.c_str(), &info) != 0;
}

bool loaded() { return GetModuleHandleW(module_file_name().c_str()) != nullptr; }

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
