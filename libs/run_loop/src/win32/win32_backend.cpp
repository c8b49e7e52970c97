#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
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
// Sent, not posted, by a release of the loop on another thread: the window's
// thread takes its window down when it next looks at its messages. A sent
// message is handed to the window procedure by whatever PeekMessageW or
// GetMessageW the thread calls next, so no message filter can drop it.
constexpr UINT kCloseMessage = WM_USER + 1;
// What our window procedure answers the close request with once it has taken
// the window down. When the window's thread ends with the request still
// queued the system answers it instead, with 0: then no teardown of ours
// ran, and the window went with its thread.
constexpr LRESULT kClosedByItsThread = 0x436c6f73;
// Sent by a send that finds no recovery on its way (see post_wake): the
// window's thread looks at once whether our wakes are still queued (see
// recover). Sent for the same reason as kCloseMessage: a host that drops our
// posted wakes cannot drop this.
constexpr UINT kRecoverMessage = WM_USER + 2;
constexpr UINT_PTR kTimerId = 1;
// One-shot: drains the call queue a short while after a recovery found our
// wakes still queued, in case the host drops them.
constexpr UINT_PTR kRecoveryTimerId = 2;
constexpr UINT kRecoveryDelayMs = 50;
// A host whose loop retrieves messages but never dispatches the posted ones
// of our window (it drops them all, or a modal loop fetches only its own
// window's messages) never delivers that timer either. So while the timer
// is armed, a thread-pool timer of ours sends the window's thread the
// recovery request again, marked as a re-check (wParam), every
// kRecheckPeriodMs: a sent message is handled at any message retrieval. Its
// first comes after the recovery timer's delay, so a host that dispatches
// the timer never sees one; one at a time is in flight, so what we add to
// the thread's sent messages stays bounded however long it does not look.
constexpr WPARAM kRecheck = 1;
constexpr DWORD kRecheckPeriodMs = 2 * kRecoveryDelayMs;
constexpr wchar_t kWindowTitle[] = L"Irondash RunLoop Window";

std::atomic<long long> g_close_wait_ms{2000};
std::atomic<int> g_late_closes{0};
// Faults that tests make on purpose (see win32.hpp).
std::atomic<bool> g_fail_wake_posts{false};
std::atomic<bool> g_fail_close_requests{false};
std::atomic<void (*)()> g_after_close{nullptr};
std::atomic<int> g_recheck_sends{0};
std::atomic<int> g_failed_recheck_sends{0};

// The answer to one close request, read on the thread that sent it: the
// system calls close_answered there (during that thread's message
// retrieval) once the window procedure has returned from the request.
struct CloseReply {
  bool answered = false;
  LRESULT result = 0;
  bool abandoned = false;  // the sender stopped waiting: the answer frees it
};

void CALLBACK close_answered(HWND, UINT, ULONG_PTR data, LRESULT result) {
  auto* reply = reinterpret_cast<CloseReply*>(data);
  if (reply->abandoned) {
    delete reply;
    return;
  }
  reply->answered = true;
  reply->result = result;
}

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

// One message-only window and everything its procedure uses. The window holds
// a reference to this record from its creation to WM_NCDESTROY and the back
// end holds another, so neither can pull it from under the other: the back
// end may be released while the procedure runs, and a window left to its
// thread (see close_elsewhere) outlives the back end.
class MessageWindow {
  struct PassKey {};

 public:
  explicit MessageWindow(PassKey) {}
  ~MessageWindow() { close_recheck(); }
  MessageWindow(const MessageWindow&) = delete;
  MessageWindow& operator=(const MessageWindow&) = delete;

  // Makes the window on the calling thread, which becomes its thread; null
  // when the OS refused.
  static std::shared_ptr<MessageWindow> create() {
    auto record = std::make_shared<MessageWindow>(PassKey{});
    const std::wstring class_name = WindowClass::instance().acquire();
    if (class_name.empty()) return nullptr;
    record->thread_ = GetCurrentThreadId();
    // Without it a host that never dispatches our posted messages stalls the
    // calls, as it would have before there was one; every other host is
    // served as usual.
    record->recheck_ = CreateThreadpoolTimer(&recheck_fired, record.get(), nullptr);
    if (record->recheck_ == nullptr) {
      veva_log::error(detail::kLogTarget, "CreateThreadpoolTimer failed for the message window's re-check: error " +
                                              std::to_string(GetLastError()));
    }
    record->self_ = record;
    HWND window = CreateWindowExW(0, class_name.c_str(), kWindowTitle, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  WindowClass::instance().module(), record.get());
    if (window == nullptr) {
      veva_log::error(detail::kLogTarget,
                      "CreateWindowExW failed for the message window: error " + std::to_string(GetLastError()));
      record->self_.reset();
      WindowClass::instance().release();
      return nullptr;
    }
    record->window_ = window;
    return record;
  }

  HWND window() const { return window_; }
  DWORD thread() const { return thread_; }

  // The window while it still takes wakes, else null.
  HWND open_window() {
    std::lock_guard lock(mutex_);
    return accepting_ ? window_ : nullptr;
  }

  // GUI thread.
  void attach(const std::weak_ptr<PlatformRunLoop>& loop) { loop_ = loop; }

  // Any thread. A wake drains the whole call queue, so one in the host's
  // queue is enough while it is dispatched; but a host's message filter or a
  // PeekMessageW(PM_REMOVE) that is not followed by a dispatch can take it
  // off the queue unseen, and then nothing would drain the calls behind it.
  // So a wake in flight does not stop the next send from posting one, up to
  // kMaxWakesInFlight: that still bounds what we add to the host's queue
  // (Windows caps a thread's queue at 10,000 posted messages, and a flood of
  // ours would starve the host's own), while a lost wake costs only its slot
  // until the loop next sees that none of ours is queued (reconcile_wakes).
  //
  // But no slot helps a lone call whose only wake the host drops, nor calls
  // behind a filter that drops every wake of ours, nor a full queue that
  // refuses the post: nothing else may come to drain them. So every send
  // also makes sure a recovery is on its way, one at a time: a sent message
  // that no filter can drop (see recover), which in the normal case finds
  // our wake still queued and arms a one-shot timer that drains the calls a
  // little later if they are still there (or, for a host that never
  // dispatches our posted messages, the re-check that comes while the timer
  // waits). The timer stays armed until it fires, so sends in the meantime
  // need nothing more: the normal path pays one sent message and one timer
  // per kRecoveryDelayMs at most, not per call, and what we add to the
  // host's queues stays bounded.
  void post_wake() {
    // Most sends find every slot taken while the GUI thread is busy, and a
    // recovery on its way: they leave without the lock. That read is sound:
    // a dispatch gives its slot back before it takes the calls out of the
    // queue (under the queue's lock, which a push takes too), so a send
    // whose call that dispatch missed sees the slot free; and a recovery
    // clears its mark before it drains, so a send that saw it pending pushed
    // its call before that drain.
    if (wakes_in_flight_.load(std::memory_order_acquire) >= win32::kMaxWakesInFlight &&
        recovery_pending_.load(std::memory_order_acquire)) {
      return;
    }
    // Under the lock, so the window cannot be destroyed (and its handle
    // reused by someone else's window) between the check and the post.
    std::lock_guard lock(mutex_);
    if (!accepting_) return;
    const unsigned in_flight = wakes_in_flight_.load(std::memory_order_relaxed);
    if (in_flight < win32::kMaxWakesInFlight && !g_fail_wake_posts.load() &&
        PostMessageW(window_, kWakeMessage, 0, 0)) {
      wakes_in_flight_.store(in_flight + 1, std::memory_order_release);
      ++wakes_posted_;
    }
    if (!recovery_pending_.load(std::memory_order_relaxed)) request_recovery();
  }

  // GUI thread.
  void arm(std::uint32_t ms) {
    if (torn_down_ || open_window() == nullptr) return;
    // Timer id 1 every time: each arming replaces the previous one. The
    // system raises a due (zero) time to its own minimum.
    const UINT elapse = ms > USER_TIMER_MAXIMUM ? USER_TIMER_MAXIMUM : static_cast<UINT>(ms);
    SetTimer(window_, kTimerId, elapse, nullptr);
  }

  // Any thread: no wake is posted from now on.
  void stop_wakes() {
    std::lock_guard lock(mutex_);
    accepting_ = false;
  }

  // The window's thread. Takes the window down with everything of ours that
  // the thread's queue may still hold for it: DestroyWindow flushes the
  // window's posted messages and destroys its timers, and no wake is posted
  // after stop_wakes, so once this returns no message of ours can reach a
  // window procedure that an unload may have taken away. The class goes with
  // the last window. Runs once.
  void tear_down() {
    if (torn_down_) return;
    torn_down_ = true;
    stop_wakes();
    KillTimer(window_, kTimerId);
    KillTimer(window_, kRecoveryTimerId);
    recovery_timer_armed_ = false;
    DestroyWindow(window_);
    release_class();
  }

  enum class CloseOutcome {
    Closed,        // the window is gone and its thread has left our code
    ThreadEnded,   // the window went with its thread, before our teardown ran
    Pending,       // asked, but not answered within the wait
    NotRequested,  // the request could not be sent; the window is still there
  };

  // Off the window's thread: asks the window's thread to tear the window down
  // and waits up to `wait_ms` for it. `send_error` is GetLastError of a
  // request that could not be sent.
  //
  // The answer is the system's, given once the window procedure has returned
  // from the request (or, with 0 instead of our procedure's answer, once the
  // window's thread has ended without handling it): only then has the
  // window's thread left every function of ours for this teardown (the rest
  // of it, the handler, the release of the record reference it held), so
  // only then may this thread return and let a host unload the library. An
  // event set from inside the procedure would wake this thread while that
  // one still runs our code.
  //
  // The wait is bounded because that thread may be blocked on this one (a
  // host that joins the thread releasing our loop, or holds a lock it
  // needs); while it waits, this thread answers messages sent to it, as
  // SendMessageW would, so a window thread that is itself sending to this
  // one is not stuck. Past the bound the request stays queued: the window
  // goes when its thread next looks at its messages.
  CloseOutcome close_elsewhere(DWORD wait_ms, DWORD& send_error) {
    auto* reply = new CloseReply;
    const bool sent = !g_fail_close_requests.load() &&
                      SendMessageCallbackW(window_, kCloseMessage, 0, 0, &close_answered,
                                           reinterpret_cast<ULONG_PTR>(reply));
    if (!sent) {
      send_error = g_fail_close_requests.load() ? ERROR_NOT_ENOUGH_QUOTA : GetLastError();
      delete reply;
      // The window went with its thread (the system destroys a thread's
      // windows when it ends), or is otherwise out of reach.
      if (IsWindow(window_)) return CloseOutcome::NotRequested;
      release_class();
      return CloseOutcome::ThreadEnded;
    }
    const ULONGLONG deadline = GetTickCount64() + wait_ms;
    for (;;) {
      // The answer is delivered with the messages sent to this thread; the
      // short slices only guard against a system that does not wake this
      // wait for it.
      MSG msg;
      PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
      if (reply->answered) {
        const bool ours = reply->result == kClosedByItsThread;
        delete reply;
        if (ours) return CloseOutcome::Closed;
        // The system's answer for a thread that ended first: its windows
        // went with it, ours among them, so the class has no window left.
        release_class();
        return CloseOutcome::ThreadEnded;
      }
      const ULONGLONG now = GetTickCount64();
      if (now >= deadline) break;
      const DWORD left = static_cast<DWORD>(deadline - now < 10 ? deadline - now : 10);
      MsgWaitForMultipleObjectsEx(0, nullptr, left, QS_SENDMESSAGE, MWMO_INPUTAVAILABLE);
    }
    // Freed by the answer if it ever comes (on this thread, in a later look
    // at its messages); a thread that ends first leaves it behind, in a
    // library that stays loaded for good.
    reply->abandoned = true;
    return CloseOutcome::Pending;
  }

  // The window procedure's handler; GUI thread.
  LRESULT handle_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == kCloseMessage) {
      tear_down();
      return kClosedByItsThread;
    }
    if (message == kRecoverMessage) {
      if (wparam == kRecheck) {
        recheck_answered();
      } else {
        recover();
      }
      return 0;
    }
    // Whatever the loop's state: a timer left running would come back 20
    // times a second for as long as the window lives (one left to its
    // thread, whose loop is gone, lives as long as that thread).
    if (message == WM_TIMER && wparam == kRecoveryTimerId) end_recovery_timer();
    // Holding the loop keeps it alive for the whole call, even when a posted
    // call lets go of the last outside reference: the teardown then runs
    // when `loop` goes, after DefWindowProcW.
    std::shared_ptr<PlatformRunLoop> loop;
    if (message == kWakeMessage || message == WM_TIMER) loop = loop_.lock();
    if (loop && !torn_down_) {
      reconcile_wakes(message == kWakeMessage);
      // The timer passes drain the call queue too: calls whose wakes were all
      // lost then run at the next one at the latest.
      loop->handle_wake();
      if (message == WM_TIMER && wparam == kTimerId) loop->handle_timer();
    }
    return DefWindowProcW(window, message, wparam, lparam);
  }

  // Any thread but the re-check's own: stops the re-check for good and waits
  // for a run of it that is under way, so that none runs once the loop or
  // the library is gone. A window that no longer takes wakes needs none.
  void close_recheck() {
    PTP_TIMER timer = nullptr;
    {
      std::lock_guard lock(recheck_mutex_);
      std::swap(timer, recheck_);
    }
    if (timer == nullptr) return;
    SetThreadpoolTimer(timer, nullptr, 0, 0);
    WaitForThreadpoolTimerCallbacks(timer, TRUE);
    CloseThreadpoolTimer(timer);
  }

  // The window's reference, set before the window is made and dropped at
  // WM_NCDESTROY. GUI thread only.
  std::shared_ptr<MessageWindow> self_;

 private:
  // Under the lock, with no recovery on its way. On the window's own thread
  // a sent message would run the procedure right here (under the lock,
  // inside the caller's push): that thread arms the recovery timer itself.
  // The mark is set before the send: the window's thread may handle the
  // request, and clear it, before SendNotifyMessageW returns here. A request
  // that cannot be sent clears it again: the next send tries again.
  void request_recovery() {
    if (GetCurrentThreadId() == thread_) {
      arm_recovery_timer();
      return;
    }
    recovery_pending_.store(true, std::memory_order_release);
    if (!SendNotifyMessageW(window_, kRecoverMessage, 0, 0)) {
      recovery_pending_.store(false, std::memory_order_release);
    }
  }

  // GUI thread, at any message retrieval (the request is sent). When none of
  // our wakes is left in the queue they were taken and dropped: the calls
  // behind them run now, since nothing else would run them. When some are
  // still queued (the normal case: a sent message is handled before any
  // posted one) the host will most likely dispatch them; the recovery timer
  // drains the queue a little later in case it drops them instead, and
  // clears the mark then.
  //
  // Never while a call of ours runs, though: a sent message is handled at
  // any look at the thread's messages, so the calls would run inside that
  // call wherever it looks (a SendMessageW to another thread's window, a
  // peek for WM_QUIT), re-entering it with its work half done. Only a call
  // that dispatches our wakes itself (a modal loop) runs calls inside it.
  // The others are left to the wakes and the recovery timer, which only a
  // dispatch runs, and to the re-check, which answers again once the call
  // has returned.
  void recover() {
    std::shared_ptr<PlatformRunLoop> loop = loop_.lock();
    if (!loop || torn_down_) {
      recovery_pending_.store(false, std::memory_order_release);
      return;
    }
    reconcile_wakes(false);
    if (loop->running_call()) {
      if (!arm_recovery_timer()) recovery_pending_.store(false, std::memory_order_release);
      return;
    }
    if (wakes_in_flight_.load(std::memory_order_acquire) > 0 && arm_recovery_timer()) return;
    // Before the drain, so that a send that still saw the recovery pending
    // has its call drained here, and a later one asks again.
    recovery_pending_.store(false, std::memory_order_release);
    loop->handle_wake();
  }

  // GUI thread. Armed once until it fires: re-arming would put it off for as
  // long as sends keep coming. While it is armed a recovery is pending. True
  // when it is armed.
  bool arm_recovery_timer() {
    if (torn_down_) return false;
    if (!recovery_timer_armed_) {
      recovery_timer_armed_ = SetTimer(window_, kRecoveryTimerId, kRecoveryDelayMs, nullptr) != 0;
      if (recovery_timer_armed_) set_recheck(true);
    }
    if (recovery_timer_armed_) recovery_pending_.store(true, std::memory_order_release);
    return recovery_timer_armed_;
  }

  // GUI thread: the recovery timer fired, or its work is done without it.
  // The mark is cleared before the drain that follows, so that a send that
  // still saw the recovery pending has its call drained, and a later one
  // asks again.
  void end_recovery_timer() {
    KillTimer(window_, kRecoveryTimerId);
    recovery_timer_armed_ = false;
    set_recheck(false);
    recovery_pending_.store(false, std::memory_order_release);
  }

  // GUI thread, at the re-check's request. With the recovery timer still
  // armed a whole period after it was, the host has not dispatched it: its
  // work is done here instead, unless a call of ours runs (see recover):
  // then the timer stays armed and the re-check asks again a period later.
  void recheck_answered() {
    recheck_in_flight_.store(false, std::memory_order_release);
    if (!recovery_timer_armed_) return;
    std::shared_ptr<PlatformRunLoop> loop = loop_.lock();
    if (loop && !torn_down_ && loop->running_call()) return;
    end_recovery_timer();
    if (!loop || torn_down_) return;
    reconcile_wakes(false);
    loop->handle_wake();
  }

  // Starts (GUI thread) or pauses (any thread) the re-check.
  void set_recheck(bool on) {
    std::lock_guard lock(recheck_mutex_);
    if (recheck_ == nullptr) return;
    if (!on) {
      SetThreadpoolTimer(recheck_, nullptr, 0, 0);
      return;
    }
    // Relative due times are negative, in units of 100 ns.
    const ULONGLONG due = static_cast<ULONGLONG>(-static_cast<LONGLONG>(kRecheckPeriodMs) * 10'000);
    FILETIME when{static_cast<DWORD>(due & 0xffffffffu), static_cast<DWORD>(due >> 32)};
    SetThreadpoolTimer(recheck_, &when, kRecheckPeriodMs, 0);
  }

  // A thread-pool thread. Sends the re-check while a recovery is pending and
  // no earlier re-check waits to be handled.
  static void CALLBACK recheck_fired(PTP_CALLBACK_INSTANCE, void* context, PTP_TIMER) {
    auto* self = static_cast<MessageWindow*>(context);
    if (!self->recovery_pending_.load(std::memory_order_acquire)) return;
    if (self->recheck_in_flight_.exchange(true, std::memory_order_acq_rel)) return;
    bool window_gone = false;
    {
      // Under the lock, as post_wake: the window is not destroyed meanwhile.
      std::lock_guard lock(self->mutex_);
      if (!self->accepting_) {
        self->recheck_in_flight_.store(false, std::memory_order_release);
        return;
      }
      const bool sent = SendNotifyMessageW(self->window_, kRecoverMessage, kRecheck, 0) != 0;
      if (!sent) {
        g_failed_recheck_sends.fetch_add(1);
        // The window went with its thread (the system destroys a thread's
        // windows when it ends; no teardown of ours ran): no look of that
        // thread will ever answer, so the re-check stops for good, its send
        // left marked in flight so that a run already queued sends nothing
        // either. Any other failure leaves it to try again a period later.
        window_gone = !IsWindow(self->window_);
        if (!window_gone) self->recheck_in_flight_.store(false, std::memory_order_release);
      }
      g_recheck_sends.fetch_add(1);
    }
    if (window_gone) self->set_recheck(false);
  }

  // Brings the count of wakes in flight back to what may still be queued:
  // one less for the wake being dispatched, and none when no wake of ours is
  // left in the thread's queue, so wakes that were lost give their slots
  // back at the next dispatch or timer pass. Only when no post came between
  // the look and the reset: the count never falls below what is queued, so
  // kMaxWakesInFlight stays a bound. The look is made without the lock: on
  // Wine even a PM_QS_POSTMESSAGE peek hands pending sent messages to their
  // windows, and those may post to us.
  void reconcile_wakes(bool dispatching_wake) {
    std::uint64_t posted_before = 0;
    {
      std::lock_guard lock(mutex_);
      unsigned in_flight = wakes_in_flight_.load(std::memory_order_relaxed);
      if (dispatching_wake && in_flight > 0) wakes_in_flight_.store(--in_flight, std::memory_order_release);
      if (in_flight == 0) return;
      posted_before = wakes_posted_;
    }
    MSG msg;
    if (PeekMessageW(&msg, window_, kWakeMessage, kWakeMessage, PM_NOREMOVE | PM_QS_POSTMESSAGE)) return;
    std::lock_guard lock(mutex_);
    if (wakes_posted_ == posted_before) wakes_in_flight_.store(0, std::memory_order_release);
  }

  void release_class() {
    if (!class_released_.exchange(true)) WindowClass::instance().release();
  }

  HWND window_ = nullptr;
  DWORD thread_ = 0;
  std::weak_ptr<PlatformRunLoop> loop_;  // GUI thread
  bool torn_down_ = false;               // GUI thread
  bool recovery_timer_armed_ = false;    // GUI thread
  std::atomic<bool> class_released_{false};
  // A recovery is on its way: a request sent to the window's thread, or the
  // recovery timer armed. Set under the lock or on the window's thread,
  // cleared on the window's thread just before the drain that ends it.
  std::atomic<bool> recovery_pending_{false};

  std::mutex mutex_;  // orders posts against the teardown; guards the counts
  bool accepting_ = true;
  // Posted, and neither dispatched nor found gone. Changed under the lock;
  // read without it by post_wake's first check.
  std::atomic<unsigned> wakes_in_flight_{0};
  std::uint64_t wakes_posted_ = 0;

  std::mutex recheck_mutex_;     // guards the handle against close_recheck
  PTP_TIMER recheck_ = nullptr;  // null once closed (or never made)
  // A re-check sent and not yet handled.
  std::atomic<bool> recheck_in_flight_{false};
};

// The back end of one platform loop: its message window. Other threads only
// post wakes; everything else happens on the window's thread, and the last
// release of the loop takes the window down there before it returns.
class Win32Backend final : public LoopBackend {
 public:
  explicit Win32Backend(std::shared_ptr<MessageWindow> window) : window_(std::move(window)) {}
  ~Win32Backend() override { close(); }
  Win32Backend(const Win32Backend&) = delete;
  Win32Backend& operator=(const Win32Backend&) = delete;

  void post_wake() override { window_->post_wake(); }
  void arm(std::uint32_t ms) override { window_->arm(ms); }
  void attach(const std::weak_ptr<PlatformRunLoop>& loop) override { window_->attach(loop); }

  // Called on the thread that releases the platform loop (normally the
  // window's own), and again, doing nothing, when the back end goes.
  void close() override {
    if (closed_) return;
    closed_ = true;
    window_->stop_wakes();
    window_->close_recheck();
    if (GetCurrentThreadId() == window_->thread()) {
      window_->tear_down();
      return;
    }
    // Only the window's thread may destroy it: ask it, and wait (bounded).
    const auto wait_ms = static_cast<DWORD>(g_close_wait_ms.load());
    DWORD send_error = 0;
    const MessageWindow::CloseOutcome outcome = window_->close_elsewhere(wait_ms, send_error);
    if (outcome == MessageWindow::CloseOutcome::Closed) return;
    if (outcome == MessageWindow::CloseOutcome::ThreadEnded) {
      // Nothing is left that points into the library: it need not stay.
      veva_log::warn(detail::kLogTarget,
                     "the message window's thread ended before it took the window down after the loop's release on "
                     "another thread: the window went with its thread, and its class is unregistered");
      return;
    }
    // The window stays with its thread, with a procedure that lives in this
    // library: keep the library loaded from now on, so that a host unloading
    // it meanwhile does not leave a window whose procedure points at nothing.
    g_late_closes.fetch_add(1);
    HMODULE pinned = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&window_procedure), &pinned);
    if (outcome == MessageWindow::CloseOutcome::NotRequested) {
      veva_log::error(detail::kLogTarget,
                      "the loop's release on another thread could not ask the message window's thread to take it "
                      "down (error " +
                          std::to_string(send_error) +
                          "): no request was queued; the window stays until its thread ends, and the library "
                          "stays loaded");
      return;
    }
    veva_log::error(detail::kLogTarget,
                    "the message window's thread did not take it down within " + std::to_string(wait_ms) +
                        " ms of the loop's release on another thread; it goes when that thread next handles its "
                        "messages, and the library stays loaded");
  }

  HWND current_window() const { return window_->open_window(); }

 private:
  const std::shared_ptr<MessageWindow> window_;
  bool closed_ = false;
};

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* record = reinterpret_cast<MessageWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (record == nullptr) return DefWindowProcW(window, message, wparam, lparam);
  if (message == WM_NCDESTROY) {
    // The window's last message: it lets go of the record (perhaps the last
    // reference, once this call returns).
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    std::shared_ptr<MessageWindow> last = std::move(record->self_);
    return DefWindowProcW(window, message, wparam, lparam);
  }
  LRESULT result = 0;
  {
    // Kept for the whole call: the handler may destroy the window (and with
    // it the window's reference) or release the back end.
    std::shared_ptr<MessageWindow> keep = record->self_;
    // A failure escaping here would unwind through the host's message loop:
    // the posted calls and timers already stop the process on one.
    result = record->handle_message(window, message, wparam, lparam);
  }
  // Where a test stands in for a thread descheduled at the very end of a
  // teardown that another thread asked for.
  if (message == kCloseMessage) {
    if (void (*after_close)() = g_after_close.load()) after_close();
  }
  return result;
}

}  // namespace

std::shared_ptr<LoopBackend> make_platform_backend() {
  std::shared_ptr<MessageWindow> window = MessageWindow::create();
  if (!window) return nullptr;
  return std::make_shared<Win32Backend>(std::move(window));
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
  // What is ready now, not what other threads keep posting meanwhile: the
  // window has at most kMaxWakesInFlight wakes queued and two timers (the
  // loop's and the recovery's) due.
  while (handled < static_cast<int>(win32::kMaxWakesInFlight) + 2 && PeekMessageW(&msg, window, 0, 0, PM_REMOVE)) {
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

std::chrono::milliseconds close_wait() { return std::chrono::milliseconds(g_close_wait_ms.load()); }

void set_close_wait(std::chrono::milliseconds wait) {
  const long long ms = wait.count();
  g_close_wait_ms.store(ms < 0 ? 0 : (ms > 0x7fffffffLL ? 0x7fffffffLL : ms));
}

int late_close_count() { return g_late_closes.load(); }

RecheckSends recheck_sends() {
  RecheckSends sends;
  sends.made = g_recheck_sends.load();
  sends.failed = g_failed_recheck_sends.load();
  return sends;
}

void set_wake_posts_fail(bool fail) { g_fail_wake_posts.store(fail); }

void set_close_requests_fail(bool fail) { g_fail_close_requests.store(fail); }

void set_after_close(void (*call)()) { g_after_close.store(call); }

}  // namespace win32

}  // namespace pellamy_run_loop
