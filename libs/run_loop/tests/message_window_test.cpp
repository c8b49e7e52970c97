// The Win32 back end's message-only window: its life across init and deinit,
// the window class that must not outlive the last window, the wake messages
// a host may drop, and the release of the loop on the window's thread or
// another one.
#ifdef _WIN32
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <iostream>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pellamy_run_loop/blocking.hpp"
#include "pellamy_run_loop/run_loop.hpp"
#include "pellamy_run_loop/win32.hpp"
#include "platform/testing/eventually.hpp"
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

// Waits, without taking anything off the queue, until the thread's queue
// holds a message in [first, last] for `window`.
bool queued(HWND window, UINT first, UINT last, std::chrono::seconds limit = std::chrono::seconds(10)) {
  auto end = std::chrono::steady_clock::now() + limit;
  MSG msg;
  while (!PeekMessageW(&msg, window, first, last, PM_NOREMOVE)) {
    if (std::chrono::steady_clock::now() > end) return false;
    MsgWaitForMultipleObjectsEx(0, nullptr, 5, QS_ALLINPUT, 0);
  }
  return true;
}

// What a host's message filter does: takes a wake off the queue and drops it.
bool drop_wake(HWND window) {
  MSG msg;
  return PeekMessageW(&msg, window, WM_USER, WM_USER, PM_REMOVE) && msg.message == WM_USER;
}

void post_from_another_thread(const std::function<void()>& call) {
  std::thread([&] { ASSERT_TRUE(RunLoop::gui_sender()->post(call)); }).join();
}

// The last release on the window's thread takes everything of ours out of
// the thread's queue with the window: the wake of a queued call and a due
// timer's WM_TIMER are not dispatched later (to a procedure that an unload
// may have taken away), and the queued calls never run.
TEST(MessageWindow, NoTimerOrWakeOutlivesTheWindow) {
  auto loop = RunLoop::init();
  ASSERT_TRUE(loop);
  auto platform = (*loop)->platform();
  auto window = reinterpret_cast<HWND>(win32::window(*platform));
  bool ran = false;
  platform->schedule(std::chrono::milliseconds(0), DeferredCall([&] { ran = true; }));
  auto sender = *RunLoop::gui_sender();
  sender.send([&] { ran = true; });
  ASSERT_TRUE(queued(window, WM_USER, WM_USER));
  ASSERT_TRUE(queued(window, WM_TIMER, WM_TIMER));
  RunLoop::deinit();
  loop->reset();
  platform.reset();
  EXPECT_FALSE(IsWindow(window));
  MSG msg;
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) << "message 0x" << std::hex << msg.message;
  EXPECT_FALSE(ran);
  EXPECT_FALSE(sender.send([] {}));  // the queue went with the loop
}

// Calls queued from other threads share a few wake messages: however many
// calls wait, the host's queue holds at most kMaxWakesInFlight of ours, the
// first one dispatched runs them all, and a call queued after that drain
// wakes the loop again.
TEST(MessageWindow, QueuedCallsShareABoundedNumberOfWakeMessages) {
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
  std::vector<MSG> wakes;
  MSG msg;
  while (PeekMessageW(&msg, window, WM_USER, WM_USER, PM_REMOVE)) wakes.push_back(msg);
  EXPECT_EQ(wakes.size(), win32::kMaxWakesInFlight);
  ASSERT_FALSE(wakes.empty());
  DispatchMessageW(&wakes.front());
  EXPECT_EQ(runs, kCalls);
  for (std::size_t i = 1; i < wakes.size(); ++i) DispatchMessageW(&wakes[i]);  // they find nothing to run
  EXPECT_EQ(runs, kCalls);
  post_from_another_thread([&] { ++runs; });
  EXPECT_TRUE(testing::pump_until(*platform, [&] { return runs == kCalls + 1; }));
  RunLoop::deinit();
  loop->reset();
}

// A wake that a host takes off the queue without dispatching it (a message
// filter, a PeekMessageW(PM_REMOVE) that drops what it does not know) does
// not stop the loop: the calls behind it run when the host goes on pumping.
TEST(MessageWindow, AWakeDroppedByTheHostDoesNotStopTheLoop) {
  testing::Watchdog watchdog("lost wakes", std::chrono::seconds(120));
  auto loop = RunLoop::init();
  ASSERT_TRUE(loop);
  auto platform = (*loop)->platform();
  auto window = reinterpret_cast<HWND>(win32::window(*platform));
  std::vector<std::string> ran;

  // A call posted after the lost wake wakes the loop for both.
  post_from_another_thread([&] { ran.push_back("first"); });
  ASSERT_TRUE(drop_wake(window));
  post_from_another_thread([&] { ran.push_back("second"); });
  EXPECT_TRUE(testing::host_pump_until([&] { return ran.size() == 2; })) << ran.size();
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "second"}));

  // A blocking call whose own wake is lost, with nothing posted after it:
  // the waiting caller asks for another wake.
  std::atomic<bool> returned{false};
  Result<int> answer = RunLoopError::NotInitialized;
  std::thread caller([&] {
    answer = run_on_gui_thread_and_wait([&] { return 7; });
    returned = true;
  });
  ASSERT_TRUE(queued(window, WM_USER, WM_USER));
  ASSERT_TRUE(drop_wake(window));
  EXPECT_TRUE(testing::host_pump_until([&] { return returned.load(); }));
  caller.join();
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, 7);
  testing::pump_idle(*platform);  // wakes the caller asked for and no longer needs

  RunLoop::deinit();
  loop->reset();
}

// Keeps every wake post failing, as PostMessageW does on a full queue, for
// one test.
class WakePostsFail {
 public:
  WakePostsFail() { win32::set_wake_posts_fail(true); }
  ~WakePostsFail() { win32::set_wake_posts_fail(false); }
  WakePostsFail(const WakePostsFail&) = delete;
  WakePostsFail& operator=(const WakePostsFail&) = delete;
};

// A host's message loop with a filter that takes every wake of ours off the
// queue and drops it, dispatching everything else, until `done` holds; false
// on time-out.
bool host_pump_dropping_wakes_until(HWND window, const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    MsgWaitForMultipleObjectsEx(0, nullptr, 10, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.hwnd == window && msg.message == WM_USER) continue;
      DispatchMessageW(&msg);
    }
  }
  return true;
}

// Joins a caller blocked on a call that answers 7, and checks the answer.
// When the call did not run in time, the loop's deinit answers the caller
// instead, and the result is false: the loop is shut down.
bool join_blocking_caller(std::thread& caller, bool in_time, const Result<int>& answer) {
  if (!in_time) RunLoop::deinit();
  caller.join();
  if (!in_time) return false;
  EXPECT_TRUE(answer);
  if (answer) {
    EXPECT_EQ(*answer, 7);
  }
  return true;
}

// Whatever a host does to our posted wakes, a call waiting for the GUI
// thread runs soon once that thread retrieves messages again: a lone call
// whose only wake the host drops, every slot taken by wakes the host
// dropped, or a queue that refuses every post, no longer leaves the calls
// for a timer pass that may never come (none armed, or the idle one an hour
// away).
TEST(MessageWindow, CallsRunSoonWhenTheHostLosesEveryWake) {
  testing::Watchdog watchdog("every wake lost", std::chrono::seconds(300));
  enum class Loss {
    DroppedUnseen,      // each wake dropped by the first retrieval after its post
    DroppedAfterALook,  // dropped once the GUI thread had looked at its messages and found them still queued
    PostsFail,          // the queue is full: no wake can be posted
  };
  enum class Crowd {
    LoneCall,        // the waiter's call is the only one: nothing else is sent or posted
    EverySlotTaken,  // kMaxWakesInFlight calls went before it, each with a wake of its own
  };
  enum class Waiter { PostedCall, PostedOnTheGuiThread, BlockingCall };
  enum class Timer { NeverArmed, IdleArmed };
  enum class Pump { Normally, DroppingEveryWake };
  struct Case {
    Loss loss;
    Crowd crowd;
    Waiter waiter;
    Timer timer;
    Pump pump;
  };
  std::vector<Case> cases;
  for (Loss loss : {Loss::DroppedUnseen, Loss::DroppedAfterALook, Loss::PostsFail}) {
    for (Crowd crowd : {Crowd::LoneCall, Crowd::EverySlotTaken}) {
      for (Waiter waiter : {Waiter::PostedCall, Waiter::PostedOnTheGuiThread, Waiter::BlockingCall}) {
        for (Timer timer : {Timer::NeverArmed, Timer::IdleArmed}) {
          for (Pump pump : {Pump::Normally, Pump::DroppingEveryWake}) {
            cases.push_back({loss, crowd, waiter, timer, pump});
          }
        }
      }
    }
  }
  // Far above what the recovery takes (a retrieval, or its 50 ms timer) and
  // far below the idle timer's hour; a loaded machine stays well inside it.
  constexpr auto kBound = std::chrono::seconds(5);

  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "loss " << static_cast<int>(c.loss) << ", crowd "
                                      << static_cast<int>(c.crowd) << ", waiter " << static_cast<int>(c.waiter)
                                      << ", timer " << static_cast<int>(c.timer) << ", pump "
                                      << static_cast<int>(c.pump));
    auto loop = RunLoop::init();
    ASSERT_TRUE(loop);
    auto platform = (*loop)->platform();
    auto window = reinterpret_cast<HWND>(win32::window(*platform));
    if (c.timer == Timer::IdleArmed) {
      bool timer_ran = false;
      TimerHandle timer = (*loop)->schedule(std::chrono::milliseconds(0), [&] { timer_ran = true; });
      ASSERT_TRUE(testing::host_pump_until([&] { return timer_ran; }));
      ASSERT_TRUE(platform->last_armed_ms().has_value());
      EXPECT_GT(*platform->last_armed_ms(), 3'590'000u);  // the idle re-arm, an hour less what passed since
    } else {
      EXPECT_FALSE(platform->last_armed_ms().has_value());
    }

    std::optional<WakePostsFail> posts_fail;
    if (c.loss == Loss::PostsFail) posts_fail.emplace();
    std::atomic<unsigned> behind{0};
    const unsigned calls_behind = c.crowd == Crowd::EverySlotTaken ? win32::kMaxWakesInFlight : 0;
    for (unsigned i = 0; i < calls_behind; ++i) {
      post_from_another_thread([&] { ++behind; });
      if (c.loss == Loss::DroppedUnseen) {
        ASSERT_TRUE(drop_wake(window)) << i;
      }
    }

    std::atomic<bool> done{false};
    Result<int> answer = RunLoopError::NotInitialized;
    std::thread caller;
    switch (c.waiter) {
      case Waiter::PostedCall:
        post_from_another_thread([&] { done = true; });
        break;
      case Waiter::PostedOnTheGuiThread:
        ASSERT_TRUE(RunLoop::gui_sender()->post([&] { done = true; }));
        break;
      case Waiter::BlockingCall:
        caller = std::thread([&] {
          answer = run_on_gui_thread_and_wait([] { return 7; });
          done = true;
        });
        break;
    }
    if (c.crowd == Crowd::LoneCall && c.loss == Loss::DroppedUnseen) {
      // The waiter's own wake, the only one.
      ASSERT_TRUE(queued(window, WM_USER, WM_USER));
      ASSERT_TRUE(drop_wake(window));
    }
    if (c.loss == Loss::DroppedAfterALook) {
      // The GUI thread looks at its messages (answering what was sent to it,
      // when a call came from another thread) while our wakes are still
      // queued, and only then drops them all.
      if (calls_behind > 0 || c.waiter != Waiter::PostedOnTheGuiThread) {
        ASSERT_EQ(MsgWaitForMultipleObjectsEx(0, nullptr, 10'000, QS_SENDMESSAGE, MWMO_INPUTAVAILABLE),
                  WAIT_OBJECT_0);
      }
      MSG msg;
      PeekMessageW(&msg, nullptr, WM_APP, WM_APP, PM_NOREMOVE);
      const unsigned wakes = c.crowd == Crowd::EverySlotTaken ? win32::kMaxWakesInFlight : 1;
      for (unsigned i = 0; i < wakes; ++i) ASSERT_TRUE(drop_wake(window)) << i;
    }

    const auto start = std::chrono::steady_clock::now();
    const auto all_ran = [&] { return done.load() && behind.load() == calls_behind; };
    const bool in_time = c.pump == Pump::Normally ? testing::host_pump_until(all_ran, kBound)
                                                  : host_pump_dropping_wakes_until(window, all_ran, kBound);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_TRUE(in_time) << "still waiting after " << took.count() << " ms";
    if (caller.joinable() && !join_blocking_caller(caller, in_time, answer)) continue;
    posts_fail.reset();
    RunLoop::deinit();
    loop->reset();
    platform.reset();
    EXPECT_EQ(win32::live_window_count(), 0);
  }
}

// A host's own window, for a modal loop that fetches only its messages.
class HostWindow {
 public:
  HostWindow() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kClass;
    RegisterClassW(&wc);
    window_ = CreateWindowExW(0, kClass, L"host", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  }
  ~HostWindow() {
    DestroyWindow(window_);
    UnregisterClassW(kClass, GetModuleHandleW(nullptr));
  }
  HostWindow(const HostWindow&) = delete;
  HostWindow& operator=(const HostWindow&) = delete;
  HWND get() const { return window_; }

 private:
  static constexpr wchar_t kClass[] = L"RunLoopTestHostWindow";
  HWND window_ = nullptr;
};

// Host loops that keep retrieving messages but never dispatch one that is
// posted to our window: one takes every message of the thread and drops
// ours, the other (a modal loop with a window filter) fetches only the
// messages of its own window and leaves ours queued. Both run until `done`
// holds; false on time-out.
enum class NeverDispatching { DropsOurs, FetchesOnlyItsOwnWindow };

bool host_pump_never_dispatching_until(NeverDispatching host, HWND ours, HWND own,
                                       const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    MSG msg;
    if (host == NeverDispatching::DropsOurs) {
      MsgWaitForMultipleObjectsEx(0, nullptr, 10, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.hwnd != ours) DispatchMessageW(&msg);
      }
    } else {
      // Our messages stay queued: waiting for input that is already there
      // would return at once, so the loop waits for what arrives anew.
      MsgWaitForMultipleObjectsEx(0, nullptr, 10, QS_ALLINPUT, 0);
      while (PeekMessageW(&msg, own, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    }
  }
  return true;
}

// A host whose loop retrieves messages but never dispatches the posted
// messages of our window (neither wakes nor timers) still gets calls from
// other threads run soon: a re-check that needs no posted message comes
// while they wait. Two calls one after another, so that the second shows
// the loop asks again after the first.
TEST(MessageWindow, CallsRunWhenTheHostNeverDispatchesOurPostedMessages) {
  testing::Watchdog watchdog("host never dispatching", std::chrono::seconds(120));
  HostWindow own;
  ASSERT_NE(own.get(), nullptr);
  // Far above what the re-check takes (a tenth of a second) and below what
  // a stalled loop shows; a loaded machine stays well inside it.
  constexpr auto kBound = std::chrono::seconds(5);
  std::chrono::milliseconds slowest{0};
  for (NeverDispatching host : {NeverDispatching::DropsOurs, NeverDispatching::FetchesOnlyItsOwnWindow}) {
    for (bool blocking : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "host " << static_cast<int>(host) << ", blocking " << blocking);
      auto loop = RunLoop::init();
      ASSERT_TRUE(loop);
      auto platform = (*loop)->platform();
      auto window = reinterpret_cast<HWND>(win32::window(*platform));
      for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        std::atomic<bool> done{false};
        Result<int> answer = RunLoopError::NotInitialized;
        std::thread caller;
        const auto start = std::chrono::steady_clock::now();
        if (blocking) {
          caller = std::thread([&] {
            answer = run_on_gui_thread_and_wait([] { return 7; });
            done = true;
          });
        } else {
          post_from_another_thread([&] { done = true; });
        }
        const bool in_time =
            host_pump_never_dispatching_until(host, window, own.get(), [&] { return done.load(); }, kBound);
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        slowest = std::max(slowest, took);
        EXPECT_TRUE(in_time) << "still waiting after " << took.count() << " ms";
        if (caller.joinable() && !join_blocking_caller(caller, in_time, answer)) break;
        if (!in_time) break;
      }
      if (RunLoop::is_gui_thread()) RunLoop::deinit();
      loop->reset();
      platform.reset();
      EXPECT_EQ(win32::live_window_count(), 0);
    }
  }
  std::cout << "slowest call: " << slowest.count() << " ms\n";
}

// Counts, through a hook on the GUI thread, the recovery requests
// (WM_USER + 2) that our window is sent.
std::atomic<HWND> g_counted_window{nullptr};
std::atomic<int> g_recovery_requests{0};

LRESULT CALLBACK count_recovery_requests(int code, WPARAM wparam, LPARAM lparam) {
  const auto* sent = reinterpret_cast<const CWPSTRUCT*>(lparam);
  if (code == HC_ACTION && sent->hwnd == g_counted_window.load() && sent->message == WM_USER + 2) {
    ++g_recovery_requests;
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

// The hook on the calling (GUI) thread, for as long as this lives.
class RecoveryRequestCount {
 public:
  RecoveryRequestCount()
      : hook_(SetWindowsHookExW(WH_CALLWNDPROC, &count_recovery_requests, nullptr, GetCurrentThreadId())) {}
  ~RecoveryRequestCount() {
    if (hook_ != nullptr) UnhookWindowsHookEx(hook_);
  }
  RecoveryRequestCount(const RecoveryRequestCount&) = delete;
  RecoveryRequestCount& operator=(const RecoveryRequestCount&) = delete;
  bool hooked() const { return hook_ != nullptr; }
  // Counts the requests to `window` from zero on.
  void watch(HWND window) {
    g_counted_window = window;
    g_recovery_requests = 0;
  }
  int count() const { return g_recovery_requests.load(); }

 private:
  HHOOK hook_;
};

// While the GUI thread looks at no message at all, a call whose wake the
// host has not dispatched gets one re-check in the thread's sent messages,
// not one per period of it; that one runs the call when the thread looks.
TEST(MessageWindow, TheRecheckWaitsForTheGuiThreadOneAtATime) {
  testing::Watchdog watchdog("re-check while the thread does not look", std::chrono::seconds(120));
  auto loop = RunLoop::init();
  ASSERT_TRUE(loop);
  auto platform = (*loop)->platform();
  auto window = reinterpret_cast<HWND>(win32::window(*platform));
  RecoveryRequestCount requests;
  ASSERT_TRUE(requests.hooked());
  requests.watch(window);
  std::atomic<bool> done{false};
  post_from_another_thread([&] { done = true; });
  // A look that dispatches nothing: the send's request finds the wake
  // queued, and the recovery waits for the host to dispatch it.
  MSG msg;
  PeekMessageW(&msg, nullptr, WM_APP, WM_APP, PM_NOREMOVE);
  EXPECT_EQ(requests.count(), 1);
  // The re-check's first request arrives; ten more of its periods pass
  // without a look.
  ASSERT_EQ(MsgWaitForMultipleObjectsEx(0, nullptr, 30'000, QS_SENDMESSAGE, 0), WAIT_OBJECT_0);
  ASSERT_FALSE(done.load());
  Sleep(1000);
  PeekMessageW(&msg, nullptr, WM_APP, WM_APP, PM_NOREMOVE);
  EXPECT_EQ(requests.count(), 2);
  EXPECT_TRUE(done.load());
  EXPECT_TRUE(queued(window, WM_USER, WM_USER, std::chrono::seconds(0))) << "the wake was dispatched after all";
  RunLoop::deinit();
  loop->reset();
  platform.reset();
  EXPECT_EQ(win32::live_window_count(), 0);
}

// A window of another thread of the host, whose procedure answers a message
// sent to it only once `ready` holds: what a call of ours waits for when it
// sends to a window of the host's.
class OtherThreadWindow {
 public:
  explicit OtherThreadWindow(std::function<bool()> ready) : ready_(std::move(ready)) {
    std::promise<HWND> made;
    std::future<HWND> window = made.get_future();
    thread_ = std::thread([this, &made] {
      WNDCLASSW wc{};
      wc.lpfnWndProc = &procedure;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.lpszClassName = kClass;
      RegisterClassW(&wc);
      made.set_value(
          CreateWindowExW(0, kClass, L"other", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, this));
      MSG msg;
      while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
      UnregisterClassW(kClass, wc.hInstance);
    });
    window_ = window.get();
  }
  ~OtherThreadWindow() {
    PostMessageW(window_, WM_CLOSE, 0, 0);
    thread_.join();
  }
  OtherThreadWindow(const OtherThreadWindow&) = delete;
  OtherThreadWindow& operator=(const OtherThreadWindow&) = delete;
  HWND get() const { return window_; }

 private:
  static constexpr wchar_t kClass[] = L"RunLoopTestOtherThreadWindow";
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<OtherThreadWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == WM_APP && self != nullptr) {
      while (!self->ready_()) Sleep(1);
      return 0;
    }
    if (message == WM_DESTROY) PostQuitMessage(0);
    return DefWindowProcW(window, message, wparam, lparam);
  }

  std::function<bool()> ready_;
  std::thread thread_;
  HWND window_ = nullptr;
};

// Calls that other threads queue while a call of ours runs on the GUI thread
// run after it, once it has returned, unless it dispatches our wakes itself
// (a modal loop): a call that only waits or looks at its messages is not
// re-entered from the recovery's sent requests, however many come while it
// runs. Once it has returned they run soon, whether the host dispatches our
// wakes or drops them all.
TEST(MessageWindow, TheRecoveryRunsNoCallInsideARunningCallThatOnlyWaitsOrLooks) {
  testing::Watchdog watchdog("calls queued behind a running call", std::chrono::seconds(120));
  enum class WhileRunning {
    WaitsInSendMessage,  // waits in SendMessageW for a window of another thread to answer
    PeeksForQuit,        // only looks whether WM_QUIT is queued, as a long job that may be cancelled does
    PumpsAModalLoop,     // runs a modal loop that dispatches every message, ours too
  };
  enum class Host { DispatchesEverything, DropsOurs };
  struct Case {
    WhileRunning a;
    Host host;
    std::vector<std::string> order;
  };
  const std::vector<std::string> after{"A begins", "A ends", "B", "C"};
  const std::vector<std::string> nested{"A begins", "B", "C", "A ends"};
  const std::vector<Case> cases{
      {WhileRunning::WaitsInSendMessage, Host::DispatchesEverything, after},
      {WhileRunning::WaitsInSendMessage, Host::DropsOurs, after},
      {WhileRunning::PeeksForQuit, Host::DispatchesEverything, after},
      {WhileRunning::PeeksForQuit, Host::DropsOurs, after},
      {WhileRunning::PumpsAModalLoop, Host::DispatchesEverything, nested},
      {WhileRunning::PumpsAModalLoop, Host::DropsOurs, nested},
  };
  // As in the tests above: far above what the recovery takes, far below the
  // idle timer's hour.
  constexpr auto kBound = std::chrono::seconds(5);
  // Recovery requests that the GUI thread handles while A runs, once B and
  // C are queued behind it (each comes a period of the re-check apart).
  constexpr int kRequestsWhileQueued = 3;
  RecoveryRequestCount requests;
  ASSERT_TRUE(requests.hooked());
  std::chrono::milliseconds slowest{0};

  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "A " << static_cast<int>(c.a) << ", host " << static_cast<int>(c.host));
    auto loop = RunLoop::init();
    ASSERT_TRUE(loop);
    auto platform = (*loop)->platform();
    auto window = reinterpret_cast<HWND>(win32::window(*platform));
    requests.watch(window);

    std::vector<std::string> order;  // GUI thread only
    std::atomic<bool> a_began{false};
    std::atomic<bool> a_ended{false};
    std::atomic<bool> b_ran{false};
    std::atomic<bool> c_ran{false};
    std::atomic<int> enough_requests{std::numeric_limits<int>::max()};
    // A waits until B and C ran inside it, or until the GUI thread has
    // handled enough recovery requests with both queued, which each could
    // have run them.
    const auto a_may_end = [&] {
      return (b_ran.load() && c_ran.load()) || requests.count() >= enough_requests.load();
    };
    OtherThreadWindow other(a_may_end);
    ASSERT_NE(other.get(), nullptr);

    Result<int> answer = RunLoopError::NotInitialized;
    std::thread feeder([&] {
      ASSERT_TRUE(::platform::testing::eventually([&] { return a_began.load(); }, std::chrono::seconds(30)));
      ASSERT_TRUE(RunLoop::gui_sender()->post([&] {
        order.push_back("B");
        b_ran = true;
      }));
      // C is queued as the call begins; the requests counted from here on
      // come after it.
      enough_requests = requests.count() + kRequestsWhileQueued;
      answer = run_on_gui_thread_and_wait([&] {
        order.push_back("C");
        c_ran = true;
        return 7;
      });
    });
    post_from_another_thread([&] {
      order.push_back("A begins");
      a_began = true;
      MSG msg;
      switch (c.a) {
        case WhileRunning::WaitsInSendMessage:
          SendMessageW(other.get(), WM_APP, 0, 0);
          break;
        case WhileRunning::PeeksForQuit:
          while (!a_may_end()) {
            PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE);
            MsgWaitForMultipleObjectsEx(0, nullptr, 10, QS_SENDMESSAGE, 0);
          }
          break;
        case WhileRunning::PumpsAModalLoop:
          while (!(b_ran.load() && c_ran.load())) {
            MsgWaitForMultipleObjectsEx(0, nullptr, 10, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
          }
          break;
      }
      order.push_back("A ends");
      a_ended = true;
    });

    const auto host_pump = [&](const std::function<bool()>& done, std::chrono::milliseconds limit) {
      return c.host == Host::DispatchesEverything
                 ? testing::host_pump_until(done, limit)
                 : host_pump_never_dispatching_until(NeverDispatching::DropsOurs, window, nullptr, done, limit);
    };
    ASSERT_TRUE(host_pump([&] { return a_ended.load(); }, std::chrono::seconds(30)));
    const auto a_end = std::chrono::steady_clock::now();
    const bool in_time = host_pump([&] { return b_ran.load() && c_ran.load(); }, kBound);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - a_end);
    slowest = std::max(slowest, took);
    EXPECT_TRUE(in_time) << "still waiting " << took.count() << " ms after A ended";
    if (!join_blocking_caller(feeder, in_time, answer)) continue;
    EXPECT_EQ(order, c.order);
    RunLoop::deinit();
    loop->reset();
    platform.reset();
    EXPECT_EQ(win32::live_window_count(), 0);
  }
  std::cout << "slowest B and C after A: " << slowest.count() << " ms\n";
}

// Keeps the release wait of the back end at `wait` for one test.
class CloseWait {
 public:
  explicit CloseWait(std::chrono::milliseconds wait) : previous_(win32::close_wait()) { win32::set_close_wait(wait); }
  ~CloseWait() { win32::set_close_wait(previous_); }
  CloseWait(const CloseWait&) = delete;
  CloseWait& operator=(const CloseWait&) = delete;

 private:
  std::chrono::milliseconds previous_;
};

// A loop whose last reference another thread holds (the registry let go at
// the last deinit), with a call and a due timer queued for its window.
struct LoopLeftToAnotherThread {
  std::shared_ptr<RunLoop> loop;
  HWND window = nullptr;
  bool ran = false;

  LoopLeftToAnotherThread() {
    auto result = RunLoop::init();
    if (!result) return;
    loop = *result;
    window = reinterpret_cast<HWND>(win32::window(*loop->platform()));
    loop->platform()->schedule(std::chrono::milliseconds(0), DeferredCall([this] { ran = true; }));
    RunLoop::gui_sender()->send([this] { ran = true; });
    RunLoop::deinit();
  }
};

// Answers the messages sent to this thread until `done` holds, leaving what
// is posted in the queue; false on time-out.
bool answer_sent_messages_until(const std::function<bool()>& done, std::chrono::seconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    MsgWaitForMultipleObjectsEx(0, nullptr, 10, QS_SENDMESSAGE, MWMO_INPUTAVAILABLE);
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
  }
  return true;
}

// Released off the window's thread while that thread goes on looking at its
// messages: the release returns only once the window's own thread has taken
// the window, its class and the messages still queued for it down. (The
// window's thread dispatches nothing of the loop here, so the release on the
// other thread is the last one.)
TEST(MessageWindow, ALastReleaseOnAnotherThreadReturnsOnceTheWindowIsGone) {
  testing::Watchdog watchdog("release on another thread", std::chrono::seconds(120));
  CloseWait wait(std::chrono::seconds(90));  // far beyond what a pumping thread needs, even on a loaded machine
  const int late_before = win32::late_close_count();
  LoopLeftToAnotherThread left;
  ASSERT_TRUE(left.loop);
  ASSERT_TRUE(IsWindow(left.window));
  std::atomic<bool> released{false};
  bool window_after_release = true;
  int windows_after_release = -1;
  std::thread releaser([&] {
    left.loop.reset();
    window_after_release = IsWindow(left.window) != 0;
    windows_after_release = win32::live_window_count();
    released = true;
  });
  EXPECT_TRUE(answer_sent_messages_until([&] { return released.load(); }, std::chrono::seconds(100)));
  releaser.join();
  EXPECT_FALSE(window_after_release);
  EXPECT_EQ(windows_after_release, 0);
  EXPECT_TRUE(win32::registered_class_name().empty());
  EXPECT_EQ(win32::late_close_count(), late_before);
  EXPECT_EQ(testing::own_loop_windows(), 0);
  MSG msg;
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) << "message 0x" << std::hex << msg.message;
  EXPECT_FALSE(left.ran);
}

// Released off the window's thread while that thread is blocked on the
// releasing one (here: joining it): the release gives up after the bound
// instead of hanging both, and the window goes, on its own thread, the next
// time that thread looks at its messages.
TEST(MessageWindow, AReleaseTheWindowsThreadCannotAnswerInTimeLeavesTheWindowToIt) {
  testing::Watchdog watchdog("release on another thread", std::chrono::seconds(120));
  CloseWait wait(std::chrono::milliseconds(100));
  const int late_before = win32::late_close_count();
  LoopLeftToAnotherThread left;
  ASSERT_TRUE(left.loop);
  std::thread([&] { left.loop.reset(); }).join();  // no message is handled meanwhile
  EXPECT_EQ(win32::late_close_count(), late_before + 1);
  EXPECT_TRUE(IsWindow(left.window));
  EXPECT_EQ(win32::live_window_count(), 1);

  // The next look at the thread's messages (any PeekMessageW) takes it down.
  MSG msg;
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
  EXPECT_FALSE(IsWindow(left.window));
  EXPECT_EQ(win32::live_window_count(), 0);
  EXPECT_TRUE(win32::registered_class_name().empty());
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) << "message 0x" << std::hex << msg.message;
  EXPECT_FALSE(left.ran);
}

}  // namespace
}  // namespace pellamy_run_loop
#endif
