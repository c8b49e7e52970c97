#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "pellamy_run_loop/platform_run_loop.hpp"

// The Win32 back end's face: the GUI thread's message-only window, whose
// WM_USER messages drain the call queue and whose WM_TIMER runs the timer
// pass (and drains the call queue too). The host's message loop dispatches
// them; a test uses pump().
namespace pellamy_run_loop::win32 {

// How many wake messages of one loop may be in the host's queue at once. A
// wake that is taken off the queue without being dispatched costs one of
// them until the loop next finds none of its wakes queued. A send also makes
// sure the window's thread looks at the call queue soon whatever the host
// does to our wakes: unless a look is already on its way, it sends that
// thread a message (one at a time) that no message filter can drop, handled
// the next time the thread retrieves any message. Calls whose wakes were all
// lost run then; when the wakes are still queued, a short one-shot timer
// runs the calls if the host drops those wakes after all. While that timer
// waits, a thread-pool timer of the window sends the same look again every
// 100 ms, one at a time, and it runs the calls: a host that never dispatches
// our posted messages (timers included) still runs them whenever its GUI
// thread retrieves messages at all (it stops for good once a send of it
// finds the window gone with its thread). Neither the look nor the re-check
// runs calls while a call of ours runs (they would re-enter it wherever it
// looks at its messages); they run once it has returned, or inside it only
// when it dispatches our wakes itself.
inline constexpr unsigned kMaxWakesInFlight = 4;

// The message window of `loop` as an integer (an HWND); 0 when `loop` does not
// run on the Win32 back end or its window is closing or gone.
std::uintptr_t window(const PlatformRunLoop& loop);

// The registered window class name while any message window exists, else
// empty. The class is registered with the first window and unregistered with
// the last, so a library unloaded after its last deinit leaves no class (whose
// window procedure would point into unloaded code) behind.
std::wstring registered_class_name();

// How many message windows of ours exist in the process.
int live_window_count();

// A loop released on a thread other than its window's waits this long for the
// window's thread to take the window down and leave the library's code (2 s
// unless changed). Past it the
// release returns, the window goes when its thread next handles messages,
// and the library is kept loaded for the rest of the process.
std::chrono::milliseconds close_wait();
void set_close_wait(std::chrono::milliseconds wait);

// How many releases have left their window to its thread that way, or
// because the request could not be sent (then the window stays until its
// thread ends).
int late_close_count();

// The re-check's sends to the window's thread so far, process-wide for this
// copy of the library: how many were made, and how many of those failed.
// Read `made` first: the failures of the sends it counts are counted by then.
struct RecheckSends {
  int made = 0;
  int failed = 0;
};
RecheckSends recheck_sends();

// Faults made on purpose by tests, process-wide for this copy of the library.
// While set, every wake post fails, as PostMessageW does on a full queue.
void set_wake_posts_fail(bool fail);
// While set, a release on another thread cannot send its close request.
void set_close_requests_fail(bool fail);
// Called on the window's thread at the very end of a teardown that another
// thread asked for, once the window procedure has let go of everything (none
// unless set): the place of a thread descheduled just before it leaves the
// library.
void set_after_close(void (*call)());

}  // namespace pellamy_run_loop::win32
