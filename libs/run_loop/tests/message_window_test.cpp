// The Win32 back end's message-only window: its life across init and deinit,
// and the window class that must not outlive the last window.
#ifdef _WIN32
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <thread>

#include "pellamy_run_loop/run_loop.hpp"
#include "pellamy_run_loop/win32.hpp"
#include "test_support.hpp"

namespace pellamy_run_loop {
namespace {

bool class_registered(const std::wstring& name) {
  if (name.empty()) return false;
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&class_registered), &module);
  WNDCLASSEXW info{};
  info.cbSize = sizeof info;
  return GetClassInfoExW(module, name.c_str(), &info) != 0;
}

TEST(MessageWindow, LivesFromInitToTheLastDeinitAndTakesItsClassAlong) {
  ASSERT_EQ(win32::live_window_count(), 0);
  auto loop = RunLoop::init();
  ASSERT_TRUE(loop);
  auto window = reinterpret_cast<HWND>(win32::window(*(*loop)->platform()));
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(IsWindow(window));
  EXPECT_EQ(GetParent(window), nullptr);
  EXPECT_EQ(GetWindowThreadProcessId(window, nullptr), GetCurrentThreadId());
  const std::wstring name = win32::registered_class_name();
  EXPECT_EQ(name.rfind(L"IrondashCoreMessageWindow_", 0), 0u);
  EXPECT_TRUE(class_registered(name));
  wchar_t title[64] = {};
  GetWindowTextW(window, title, 64);
  EXPECT_EQ(std::wstring(title), L"Irondash RunLoop Window");

  // A second init shares the window; only the balancing deinit ends it.
  ASSERT_TRUE(RunLoop::init());
  RunLoop::deinit();
  EXPECT_TRUE(IsWindow(window));
  RunLoop::deinit();
  loop->reset();
  EXPECT_FALSE(IsWindow(window));
  EXPECT_EQ(win32::live_window_count(), 0);
  EXPECT_TRUE(win32::registered_class_name().empty());
  EXPECT_FALSE(class_registered(name));
}

TEST(MessageWindow, ALoopMadeAgainAfterAFullShutdownHasAFreshWindowThatRunsCalls) {
  for (int round = 0; round < 3; ++round) {
    auto loop = RunLoop::init();
    ASSERT_TRUE(loop) << round;
    auto platform = (*loop)->platform();
    int runs = 0;
    std::thread([&] { RunLoop::gui_sender()->post([&] { ++runs; }); }).join();
    bool scheduled_ran = false;
    platform->schedule(std::chrono::milliseconds(15), DeferredCall([&] { scheduled_ran = true; }));
    EXPECT_TRUE(testing::pump_until(*platform, [&] { return runs == 1 && scheduled_ran; })) << round;
    RunLoop::deinit();
    loop->reset();
    platform.reset();
    EXPECT_EQ(win32::live_window_count(), 0) << round;
  }
}

// A timer armed when the loop goes leaves nothing behind: no WM_TIMER for a
// window that is gone, and the thread's queue stays empty.
TEST(MessageWindow, NoTimerOrWakeOutlivesTheWindow) {
  auto loop = RunLoop::init();
  ASSERT_TRUE(loop);
  auto platform = (*loop)->platform();
  auto window = reinterpret_cast<HWND>(win32::window(*platform));
  bool ran = false;
  platform->schedule(std::chrono::milliseconds(0), DeferredCall([&] { ran = true; }));
  auto sender = *RunLoop::gui_sender();
  sender.send([&] { ran = true; });
  RunLoop::deinit();
  loop->reset();
  platform.reset();
  Sleep(50);
  MSG msg;
  EXPECT_FALSE(PeekMessageW(&msg, window, 0, 0, PM_REMOVE));
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
  EXPECT_FALSE(ran);
  EXPECT_FALSE(sender.send([] {}));  // the queue went with the loop
}

// Calls queued from other threads share one wake message: the host's queue
// holds at most one of ours however many calls wait, and a call queued after
// the drain wakes the loop again.
TEST(MessageWindow, QueuedCallsShareOneWakeMessage) {
  auto loop = RunLoop::init();
  ASSERT_TRUE(loop);
  auto platform = (*loop)->platform();
  auto window = reinterpret_cast<HWND>(win32::window(*platform));
  constexpr int kCalls = 20000;  // more than a Windows queue takes (10,000)
  int runs = 0;
  std::thread([&] {
    auto sender = RunLoop::gui_sender();
    for (int i = 0; i < kCalls; ++i) ASSERT_TRUE(sender->post([&] { ++runs; }));
  }).join();
  int wakes = 0;
  MSG msg;
  while (PeekMessageW(&msg, window, WM_USER, WM_USER, PM_REMOVE)) {
    ++wakes;
    DispatchMessageW(&msg);
  }
  EXPECT_EQ(wakes, 1);
  EXPECT_EQ(runs, kCalls);
  std::thread([&] { RunLoop::gui_sender()->post([&] { ++runs; }); }).join();
  EXPECT_TRUE(testing::pump_until(*platform, [&] { return runs == kCalls + 1; }));
  RunLoop::deinit();
  loop->reset();
}

}  // namespace
}  // namespace pellamy_run_loop
#endif
