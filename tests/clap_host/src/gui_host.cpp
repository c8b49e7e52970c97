/*
 * Stands in for a GUI host on the test's thread. It answers the plug-in's resize requests as the
 * test has set up, keeps the descriptors and timers the plug-in registers, and in pump waits on
 * them and calls the plug-in's on_fd and on_timer back. The C callbacks reach this object through
 * the TestHost's host_data and its gui_side pointer, which the constructor sets. Every use of the
 * descriptor and timer maps holds mutex_, and pump releases it before calling the plug-in, because
 * those callbacks may register or remove entries and a std::mutex cannot be locked twice by one
 * thread. On Windows, pump drains this thread's message queue instead.
 */
#include "clap_test_host/gui_host.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <poll.h>
#endif

#include <cerrno>

namespace clap_test_host {

GuiHost& GuiHost::self(const clap_abi::clap_host* host) {
  return *static_cast<TestHost*>(host->host_data)->gui_side;
}

GuiHost::GuiHost(TestHost& host, GuiHostOptions options) : options_(options) {
  // Must be set before any callback can run, as self() follows this pointer; a second GuiHost on
  // the same TestHost takes it over.
  host.gui_side = this;
  gui_.resize_hints_changed = [](const clap_abi::clap_host*) {};
  gui_.request_resize = [](const clap_abi::clap_host* h, std::uint32_t width, std::uint32_t height) {
    GuiHost& g = self(h);
    g.resize_requests.push_back({width, height});
    if (g.during_resize) g.during_resize(width, height);
    // Each request is recorded and the test's hook runs before the answer, so a hook can act while
    // the plug-in waits; the answer is refuse_resize inverted.
    return !g.refuse_resize;
  };
  // Show and hide requests are always refused.
  gui_.request_show = [](const clap_abi::clap_host*) { return false; };
  gui_.request_hide = [](const clap_abi::clap_host*) { return false; };
  gui_.closed = [](const clap_abi::clap_host*, bool) {};
  // The GUI table is offered whatever the options; only the descriptor and timer tables depend on
  // them.
  host.offer_extension(clap_abi::CLAP_EXT_GUI, &gui_);

  fd_support_.register_fd = [](const clap_abi::clap_host* h, int fd, clap_abi::clap_posix_fd_flags flags) {
    GuiHost& g = self(h);
    std::lock_guard lock(g.mutex_);
    return g.fds_.emplace(fd, flags).second;  // a descriptor is registered once
  };
  fd_support_.modify_fd = [](const clap_abi::clap_host* h, int fd, clap_abi::clap_posix_fd_flags flags) {
    GuiHost& g = self(h);
    std::lock_guard lock(g.mutex_);
    auto it = g.fds_.find(fd);
    // An unknown descriptor gets no flags stored, and false reports it.
    if (it == g.fds_.end()) return false;
    it->second = flags;
    return true;
  };
  fd_support_.unregister_fd = [](const clap_abi::clap_host* h, int fd) {
    GuiHost& g = self(h);
    std::lock_guard lock(g.mutex_);
    return g.fds_.erase(fd) == 1;
  };
  if (options_.offer_fd_support) host.offer_extension(clap_abi::CLAP_EXT_POSIX_FD_SUPPORT, &fd_support_);

  timer_support_.register_timer = [](const clap_abi::clap_host* h, std::uint32_t period_ms, clap_abi::clap_id* id) {
    GuiHost& g = self(h);
    std::lock_guard lock(g.mutex_);
    *id = g.next_timer_++;
    const auto period = std::chrono::milliseconds(period_ms);
    // Ids count up from 1 and are not reused; the first call is due one period after registration,
    // so a 50 ms timer registered at t = 0 is first due at t = 50.
    g.timers_[*id] = Timer{period, std::chrono::steady_clock::now() + period};
    return true;
  };
  timer_support_.unregister_timer = [](const clap_abi::clap_host* h, clap_abi::clap_id id) {
    GuiHost& g = self(h);
    std::lock_guard lock(g.mutex_);
    return g.timers_.erase(id) == 1;
  };
  if (options_.offer_timer_support) host.offer_extension(clap_abi::CLAP_EXT_TIMER_SUPPORT, &timer_support_);
}

std::vector<int> GuiHost::registered_fds() const {
  std::lock_guard lock(mutex_);
  std::vector<int> fds;
  for (const auto& [fd, flags] : fds_) fds.push_back(fd);
  return fds;
}

std::size_t GuiHost::timer_count() const {
  std::lock_guard lock(mutex_);
  return timers_.size();
}

#ifdef _WIN32
// A Windows host's message loop runs the plug-in's GUI-thread events: they
// arrive as messages for the plug-in's message-only window on this thread.
// The descriptor and timer extensions play no part there.
int GuiHost::pump(std::chrono::milliseconds timeout) {
  MSG msg;
  // A message already queued skips the wait; MWMO_INPUTAVAILABLE makes the wait also return for
  // input that was seen but not yet removed.
  if (!PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE) && timeout.count() > 0) {
    MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(timeout.count()), QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  }
  int handled = 0;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
    ++handled;
  }
  return handled;
}
#else
int GuiHost::pump(std::chrono::milliseconds timeout) {
  std::vector<pollfd> polled;
  std::vector<clap_abi::clap_id> due;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  {
    std::lock_guard lock(mutex_);
    // Descriptors are polled for reading only, whatever flags they were registered with; the copy
    // lets poll run without the lock.
    for (const auto& [fd, flags] : fds_) polled.push_back({fd, POLLIN, 0});
    // The wait is cut short at the earliest timer so it can fire on time: a 100 ms timeout with a
    // timer due in 30 ms waits 30 ms.
    for (const auto& [id, timer] : timers_) deadline = std::min(deadline, timer.next);
  }
  // An overdue timer gives a negative wait, which is clamped to zero below so poll returns at
  // once.
  const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  int ready;
  do {
    ready = ::poll(polled.data(), polled.size(), static_cast<int>(std::max<std::int64_t>(0, wait.count())));
  } while (ready < 0 && errno == EINTR);
  int handled = 0;
  // Without an attached plug-in the wait still happens, but nothing is dispatched.
  if (plugin_ == nullptr) return 0;
  const auto* on_fd = static_cast<const clap_abi::clap_plugin_posix_fd_support*>(
      plugin_->get_extension(plugin_, clap_abi::CLAP_EXT_POSIX_FD_SUPPORT));
  const auto* on_timer = static_cast<const clap_abi::clap_plugin_timer_support*>(
      plugin_->get_extension(plugin_, clap_abi::CLAP_EXT_TIMER_SUPPORT));
  for (const pollfd& p : polled) {
    if ((p.revents & POLLIN) == 0 || on_fd == nullptr) continue;
    {
      std::lock_guard lock(mutex_);
      if (fds_.count(p.fd) == 0) continue;  // taken back by an earlier callback
    }
    on_fd->on_fd(plugin_, p.fd, clap_abi::CLAP_POSIX_FD_READ);
    ++handled;
  }
  {
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    for (auto& [id, timer] : timers_) {
      if (timer.next <= now) {
        due.push_back(id);
        // Rescheduled from now, not from the missed time: a 50 ms timer due at 100 and seen at 130
        // is next due at 180, and it fires once however late it is.
        timer.next = now + timer.period;
      }
    }
  }
  for (clap_abi::clap_id id : due) {
    // Without the plug-in's timer extension, due timers are rescheduled but not called.
    if (on_timer == nullptr) break;
    on_timer->on_timer(plugin_, id);
    ++handled;
  }
  return handled;
}
#endif

bool GuiHost::pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  // done is checked first, so a condition that already holds returns true without pumping; each
  // pump waits at most 10 ms, so the limit is checked about that often.
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    pump(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace clap_test_host
