#include <windows.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>

#include "../fatal.hpp"
#include "pellamy_run_loop/backend.hpp"
#include "pellamy_run_loop/platform_run_loop.hpp"
#include "pellamy_run_loop/pump.hpp"
#include "pellamy_run_loop/win32.hpp"
#include "platform/wide.hpp"
#include "veva_log/log.hpp"

namespace pellamy_run_loop {

namespace {

constexpr UINT kWakeMessage = WM_USER;
constexpr UINT_PTR kTimerId = 1;
constexpr wchar_t kWindowTitle[] = L"Irondash RunLoop Window";

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// The module that holds our window procedure: the plug-in DLL when we are
// inside one, the program otherwise. Registering the class for that module,
// not for the host's program, keeps the class and its procedure together.
HINSTANCE own_module() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&window_procedure), &module);
  return module;
}

// "IrondashCoreMessageWindow_" and the current time in milliseconds since the
// Unix epoch in base 36 (digits 0-9A-Z): unique enough that two copies of the
// library in one process never meet on one name.
std::wstring make_class_name() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  if (since_epoch.count() < 0) detail::fatal("system time before 1970 while naming the message window class");
  auto ms = static_cast<unsigned long long>(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
  static constexpr char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string digits;
  do {
    digits.insert(digits.begin(), kDigits[ms % 36]);
    ms /= 36;
  } while (ms != 0);
  return platform::win32::widen("IrondashCoreMessageWindow_" + digits);
}

// The window class, registered with the first message window and
// unregistered with the last one. The class must not outlive the library:
// after an unload its window procedure would point at nothing, and a host
// that loads the library again would find a stale registration.
class WindowClass {
 public:
  static WindowClass& instance() {
    static WindowClass registry;
    return registry;
  }

  // The class name to create a window with; empty when registration failed.
  std::wstring acquire() {
    std::lock_guard lock(mutex_);
    if (users_ == 0) {
      name_ = make_class_name();
      module_ = own_module();
      WNDCLASSW wc{};
      wc.style = 0;
      wc.lpfnWndProc = &window_procedure;
      wc.hInstance = module_;
      wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
      wc.lpszClassName = name_.c_str();
      if (RegisterClassW(&wc) == 0) {
        veva_log::error(detail::kLogTarget,
                        "RegisterClassW failed for the message window: error " + std::to_string(GetLastError()));
        name_.clear();
        return {};
      }
    }
    ++users_;
    return name_;
  }

  void release() {
    std::lock_guard lock(mutex_);
    if (users_ == 0) return;
    if (--users_ == 0) {
      UnregisterClassW(name_.c_str(), module_);
      name_.clear();
    }
  }

  HINSTANCE module() {
    std::lock_guard lock(mutex_);
    return module_;
  }

  std::wstring registered_name() {
    std::lock_guard lock(mutex_);
    return users_ > 0 ? name_ : std::wstring();
  }

  int users() {
    std::lock_guard lock(mutex_);
    return users_;
  }

 private:
  std::mutex mutex_;
  int users_ = 0;
  std::wstring name_;
  HINSTANCE module_ = nullptr;
};

// One message-only window on the GUI thread. Other threads only post wakes;
// everything else happens on the window's thread.
class Win32Backend final : public LoopBackend {
 public:
  Win32Backend() = default;
  ~Win32Backend() override { close(); }
  Win32Backend(const Win32Backend&) = delete;
  Win32Backend& operator=(const Win32Backend&) = delete;

  bool open() {
    class_name_ = WindowClass::instance().acquire();
    if (class_name_.empty()) return false;
    thread_ = GetCurrentThreadId();
    HWND window = CreateWindowExW(0, class_name_.c_str(), kWindowTitle, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  WindowClass::instance().module(), this);
    if (window == nullptr) {
      veva_log::error(detail::kLogTarget,
                      "CreateWindowExW failed for the message window: error " + std::to_string(GetLastError()));
      WindowClass::instance().release();
      class_name_.clear();
      return false;
    }
    std::lock_guard lock(window_mutex_);
    window_ = window;
    return true;
  }

  void post_wake() override {
    // One wake message in the thread's queue at a time: a wake drains the
    // whole call queue, so further ones would add nothing but load on the
    // host's message queue, which Windows caps (10,000 posted messages) and
    // where a flood of them starves the host's own messages. The flag is
    // cleared before the drain (handle_message), so a call queued after it
    // posts a new wake.
    if (wake_pending_.exchange(true)) return;
    // Under the lock, so the window cannot be destroyed (and its handle
    // reused by someone else's window) between the check and the post. A
    // lost post leaves the call queued for the next wake.
    std::lock_guard lock(window_mutex_);
    if (window_ == nullptr || !PostMessageW(window_, kWakeMessage, 0, 0)) wake_pending_.store(false);
  }

  void arm(std::uint32_t ms) override {
    HWND window = current_window();
    if (window == nullptr) return;
    // Timer id 1 every time: each arming replaces the previous one. The
    // system raises a due (zero) time to its own minimum.
    const UINT elapse = ms > USER_TIMER_MAXIMUM ? USER_TIMER_MAXIMUM : static_cast<UINT>(ms);
    SetTimer(window, kTimerId, elapse, nullptr);
  }

  void attach(const std::weak_ptr<PlatformRunLoop>& loop) override { loop_ = loop; }

  void close() override {
    HWND window = nullptr;
    {
      std::lock_guard lock(window_mutex_);
      window = window_;
      window_ = nullptr;
    }
    if (window == nullptr) return;
    if (GetCurrentThreadId() != thread_) {
      // Only the owning thread may destroy a window. Ending up here means the
      // loop was released off its thread: cut the window loose from this back
      // end first (it is about to go), then ask the window's thread to close
      // it.
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      PostMessageW(window, WM_CLOSE, 0, 0);
      return;
    }
    KillTimer(window, kTimerId);
    DestroyWindow(window);
    WindowClass::instance().release();
    class_name_.clear();
  }

  HWND current_window() {
    std::lock_guard lock(window_mutex_);
    return window_;
  }

  LRESULT handle_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // Holding the loop keeps this back end alive for the whole call, even
    // when a posted call lets go of the last outside reference: the teardown
    // then runs when `loop` goes, after DefWindowProcW.
    std::shared_ptr<PlatformRunLoop> loop = loop_.lock();
    if (loop) {
      if (message == WM_TIMER) {
        loop->handle_timer();
      } else if (message == kWakeMessage) {
        wake_pending_.store(false);
        loop->handle_wake();
      }
    }
    return DefWindowProcW(window, message, wparam, lparam);
  }

 private:
  std::mutex window_mutex_;
  HWND window_ = nullptr;
  DWORD thread_ = 0;
  std::wstring class_name_;
  std::weak_ptr<PlatformRunLoop> loop_;
  std::atomic<bool> wake_pending_{false};
};

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* backend = reinterpret_cast<Win32Backend*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (backend == nullptr) return DefWindowProcW(window, message, wparam, lparam);
  if (message == WM_NCDESTROY) {
    // The back end is going (or has asked for this): no message reaches it
    // after this one.
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    return DefWindowProcW(window, message, wparam, lparam);
  }
  // A failure escaping here would unwind through the host's message loop:
  // the posted calls and timers already stop the process on one.
  return backend->handle_message(window, message, wparam, lparam);
}

}  // namespace

std::shared_ptr<LoopBackend> make_platform_backend() {
  auto backend = std::make_shared<Win32Backend>();
  if (!backend->open()) return nullptr;
  return backend;
}

std::uint32_t os_thread_id() { return static_cast<std::uint32_t>(GetCurrentThreadId()); }

int pump(PlatformRunLoop& loop, int timeout_ms) {
  auto* backend = dynamic_cast<Win32Backend*>(&loop.backend());
  if (backend == nullptr) return 0;
  std::shared_ptr<PlatformRunLoop> keep = loop.shared_from_this();
  HWND window = backend->current_window();
  if (window == nullptr) return 0;
  const DWORD wait = timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms);
  int handled = 0;
  MSG msg;
  if (!PeekMessageW(&msg, window, 0, 0, PM_NOREMOVE)) {
    if (wait == 0) return 0;
    MsgWaitForMultipleObjectsEx(0, nullptr, wait, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  }
  while (PeekMessageW(&msg, window, 0, 0, PM_REMOVE)) {
    DispatchMessageW(&msg);
    ++handled;
    if (backend->current_window() == nullptr) break;  // the loop went down in there
  }
  return handled;
}

namespace win32 {

std::uintptr_t window(const PlatformRunLoop& loop) {
  auto* backend = dynamic_cast<Win32Backend*>(&loop.backend());
  return backend ? reinterpret_cast<std::uintptr_t>(backend->current_window()) : 0;
}

std::wstring registered_class_name() { return WindowClass::instance().registered_name(); }

int live_window_count() { return WindowClass::instance().users(); }

}  // namespace win32

}  // namespace pellamy_run_loop
