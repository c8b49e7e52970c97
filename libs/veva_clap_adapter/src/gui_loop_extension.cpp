// clap_plugin_posix_fd_support and clap_plugin_timer_support: a POSIX host
// runs the editor's GUI-thread events through these on its main thread.

#include "log_format.hpp"
#include "veva_clap_adapter/extension_tables.hpp"
#include "veva_clap_adapter/guard.hpp"
#include "veva_clap_adapter/instance.hpp"

namespace veva_clap_adapter::abi {
namespace {

using detail::Level;
using detail::logf;

constexpr std::string_view kTarget = "veva_clap_adapter::abi::gui_loop_extension";

// Forwards a ready file descriptor to the instance's GUI loop. When there is no loop the event is
// dropped without a log; only a missing instance is logged.
void gui_loop_on_fd(const clap_abi::clap_plugin* plugin, int fd, clap_abi::clap_posix_fd_flags flags) {
  run_guarded_void([&] {
    PluginInstance* instance = instance_of(plugin);
    if (instance == nullptr) {
      logf(Level::Warn, kTarget, "posix_fd_support.on_fd: missing plugin instance");
      return;
    }
    if (auto loop = instance->gui_loop) loop->on_fd(fd, flags);
  });
}

// Same forwarding as on_fd, applied to a host timer firing.
void gui_loop_on_timer(const clap_abi::clap_plugin* plugin, clap_abi::clap_id timer_id) {
  run_guarded_void([&] {
    PluginInstance* instance = instance_of(plugin);
    if (instance == nullptr) {
      logf(Level::Warn, kTarget, "timer_support.on_timer: missing plugin instance");
      return;
    }
    if (auto loop = instance->gui_loop) loop->on_timer(timer_id);
  });
}

}  // namespace

// Each table holds its single callback, set by position.
const clap_abi::clap_plugin_posix_fd_support kPosixFdSupportTable{gui_loop_on_fd};
const clap_abi::clap_plugin_timer_support kTimerSupportTable{gui_loop_on_timer};

}  // namespace veva_clap_adapter::abi
