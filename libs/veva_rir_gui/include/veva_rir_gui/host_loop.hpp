#pragma once

// On POSIX the GUI thread is the host's main thread and there is no message
// window to wake it: the host watches the run loop's two descriptors through
// its posix-fd-support (or, failing that, calls us on a timer through its
// timer-support) and the plug-in runs the loop's events when it does.

#include <cstdint>
#include <memory>
#include <optional>

#include "veva_clap_adapter/host_handles.hpp"
#include "veva_clap_adapter/plugin_core.hpp"
#include "veva_clap_adapter/result.hpp"

namespace veva_rir_gui {

// The period of the fallback timer.
inline constexpr std::uint32_t kLoopTimerPeriodMs = 10;

// One registration of the current run loop with one host; taken back when
// released. GUI thread.
class HostLoopRegistration {
 public:
  // Registers the loop's descriptors, or else a timer. Without a current
  // loop, or when the host offers neither way (or refuses both),
  // UnsupportedHostGuiThreadingModel.
  static veva_clap_adapter::Result<std::unique_ptr<HostLoopRegistration>> attach(
      std::shared_ptr<veva_clap_adapter::HostLoopHandle> host);
  ~HostLoopRegistration();
  HostLoopRegistration(const HostLoopRegistration&) = delete;
  HostLoopRegistration& operator=(const HostLoopRegistration&) = delete;

 private:
  HostLoopRegistration() = default;
  std::shared_ptr<veva_clap_adapter::HostLoopHandle> host_;
  int wake_fd_ = -1;
  int timer_fd_ = -1;
  std::optional<std::uint32_t> timer_id_;
};

// The host's calls into the plug-in: a watched descriptor is ready, or the
// fallback timer fired. Both run the current loop's due work; anything else
// is ignored. GUI thread.
void dispatch_loop_fd(int fd);
void dispatch_loop_timer();

// The plug-in's answer to the host's posix-fd-support and timer-support
// calls, forwarding to the two functions above.
std::shared_ptr<veva_clap_adapter::PluginGuiLoop> make_plugin_gui_loop();

}  // namespace veva_rir_gui
