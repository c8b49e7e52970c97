/*
 * Connects the current thread's run loop to the host's GUI thread. On POSIX, attach registers the
 * loop's wake and timer descriptors with the host when it can watch them, otherwise a periodic
 * host timer, and fails if neither is available; on Windows it only stores the host. The
 * destructor unregisters whatever attach recorded. The host's fd and timer callbacks reach the
 * loop through GuiLoopDispatch, which make_plugin_gui_loop hands out.
 */
#include "veva_rir_gui/host_loop.hpp"

#include "log_text.hpp"
#include "pellamy_run_loop/run_loop.hpp"
#ifndef _WIN32
#include "pellamy_run_loop/posix.hpp"
#endif

namespace veva_rir_gui {

namespace vca = veva_clap_adapter;

vca::Result<std::unique_ptr<HostLoopRegistration>> HostLoopRegistration::attach(
    std::shared_ptr<vca::HostLoopHandle> host) {
  std::unique_ptr<HostLoopRegistration> registration(new HostLoopRegistration());
  registration->host_ = std::move(host);
#ifdef _WIN32
  // The message window wakes the GUI thread there; the host has nothing to do.
  return registration;
#else
  auto loop = pellamy_run_loop::RunLoop::current();
  if (!loop || !registration->host_) return vca::PluginError::unsupported_host_gui_threading_model();
  HostLoopRegistration& r = *registration;
  vca::HostLoopHandle& h = *r.host_;
  const auto& platform = *(*loop)->platform();
  if (h.can_watch_fds()) {
    const int wake = pellamy_run_loop::posix::wake_fd(platform);
    const int timer = pellamy_run_loop::posix::timer_fd(platform);
    if (wake >= 0 && timer >= 0 && h.register_fd(wake)) {
      r.wake_fd_ = wake;
      if (h.register_fd(timer)) {
        r.timer_fd_ = timer;
        return registration;
      }
      // The descriptors are kept both or neither: when the timer descriptor is refused, the wake
      // descriptor is taken back and its field reset so the destructor will not unregister it
      // again, and the timer fallback is tried.
      h.unregister_fd(wake);
      r.wake_fd_ = -1;
    }
  }
  // No descriptors: a timer that pumps the loop stands in.
  if (h.can_run_timers()) {
    if (auto id = h.register_timer(kLoopTimerPeriodMs)) {
      r.timer_id_ = id;
      return registration;
    }
  }
  veva_log::warn(detail::kControllerTarget,
                 "rir controller: host offers neither posix-fd-support nor timer-support for the GUI thread");
  return vca::PluginError::unsupported_host_gui_threading_model();
#endif
}

// A field left at -1 or empty marks nothing registered, so only what attach kept is undone.
HostLoopRegistration::~HostLoopRegistration() {
  if (!host_) return;
  if (wake_fd_ >= 0) host_->unregister_fd(wake_fd_);
  if (timer_fd_ >= 0) host_->unregister_fd(timer_fd_);
  if (timer_id_) host_->unregister_timer(*timer_id_);
}

void dispatch_loop_fd(int fd) {
#ifndef _WIN32
  auto loop = pellamy_run_loop::RunLoop::current();
  if (!loop) return;
  // This shared_ptr keeps the platform alive after the loop handle below is dropped.
  std::shared_ptr<pellamy_run_loop::PlatformRunLoop> platform = (*loop)->platform();
  loop = pellamy_run_loop::RunLoopError::NotInitialized;  // the work may shut the loop down
  pellamy_run_loop::posix::on_fd(*platform, fd);
#else
  (void)fd;
#endif
}

void dispatch_loop_timer() {
#ifndef _WIN32
  auto loop = pellamy_run_loop::RunLoop::current();
  if (!loop) return;
  std::shared_ptr<pellamy_run_loop::PlatformRunLoop> platform = (*loop)->platform();
  loop = pellamy_run_loop::RunLoopError::NotInitialized;
  pellamy_run_loop::posix::pump(*platform, 0);
#endif
}

namespace {
class GuiLoopDispatch final : public vca::PluginGuiLoop {
 public:
  void on_fd(int fd, std::uint32_t) override { dispatch_loop_fd(fd); }
  void on_timer(std::uint32_t) override { dispatch_loop_timer(); }
};
}  // namespace

std::shared_ptr<vca::PluginGuiLoop> make_plugin_gui_loop() { return std::make_shared<GuiLoopDispatch>(); }

}  // namespace veva_rir_gui
