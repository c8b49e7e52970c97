#pragma once

// The plug-in's answer to the host's GUI calls. Each create opens a GUI
// session; set_parent and show only schedule the editor runtime's creation,
// which runs later as a task on the GUI thread. Every session and every
// scheduled creation carries a generation, so work done for a session that
// went meanwhile is thrown away. At most one creation runs at a time; a host
// destroy during one is deferred to it. A new editor is never built less
// than 500 ms after the previous one went.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "veva_clap_adapter/ext/gui.hpp"
#include "veva_clap_adapter/host_context.hpp"
#include "veva_clap_adapter/host_handles.hpp"
#include "veva_rir_gui/host_loop.hpp"
#include "veva_rir_gui/host_scale.hpp"
#include "veva_rir_gui/lease.hpp"
#include "veva_rir_gui/runtime.hpp"
#include "veva_rir_gui/size_state.hpp"

namespace veva_rir_gui {

using ControllerClock = std::chrono::steady_clock;

struct GuiSession {
  std::optional<RuntimeHandle> runtime;
  std::optional<veva_clap_adapter::ParentWindow> parent;
  std::optional<GuiThreadLease> parent_lease;
  // The host's loop registration for this session's GUI thread; taken back
  // before the parent lease goes.
  std::unique_ptr<HostLoopRegistration> loop_registration;
  std::uint64_t generation = 0;
  double scale = 1.0;
  GuiConfig config;
  bool visible = true;
};

// Shared by the controller and its creation tasks; guarded by `mutex`.
struct ControllerState {
  std::mutex mutex;
  std::optional<std::uint64_t> in_progress_generation;
  std::optional<std::uint64_t> pending_generation;
  std::optional<GuiSession> session;
  std::optional<ControllerClock::time_point> last_webview_destroy;
  std::uint64_t generation = 0;
  bool creating = false;
  bool destroy_deferred = false;
};

struct GuiControllerOptions {
  // The host's way to run the GUI thread's events (POSIX). Null: whoever
  // owns the thread pumps the loop itself (tests, Win32).
  std::shared_ptr<veva_clap_adapter::HostLoopHandle> host_loop;
  // Null: the system's DPI source.
  WindowDpiSource* dpi = nullptr;
  // The clock and sleep of the re-creation gap; empty: the steady clock and
  // a real sleep.
  std::function<ControllerClock::time_point()> now;
  std::function<void(std::chrono::nanoseconds)> sleep;
};

class GuiController final : public veva_clap_adapter::PluginGui {
 public:
  GuiController(veva_clap_adapter::HostContext host_context, std::shared_ptr<const RuntimeFactory> factory,
                std::shared_ptr<GuiSizeState> size_state, std::shared_ptr<GuiScaleCell> scale,
                std::shared_ptr<ControllerState> state, GuiControllerOptions options = {});
  ~GuiController() override;

  bool is_api_supported(GuiConfig config) override;
  std::optional<GuiConfig> get_preferred_api() override;
  Status create(GuiConfig config) override;
  void destroy() override;
  Status set_scale(double scale) override;
  Result<veva_clap_adapter::GuiSize> get_size() override;
  bool can_resize() override;
  std::optional<veva_clap_adapter::ResizeHints> get_resize_hints() override;
  Result<veva_clap_adapter::GuiSize> adjust_size(veva_clap_adapter::GuiSize size) override;
  Status set_size(veva_clap_adapter::GuiSize size) override;
  Status set_parent(veva_clap_adapter::ParentWindow parent) override;
  Status show() override;
  Status hide() override;

  const std::shared_ptr<ControllerState>& state() const { return shared_->state; }

  // What every creation task holds a copy of.
  struct Shared {
    veva_clap_adapter::HostApplication host_family;
    veva_clap_adapter::PluginFormat format;
    std::shared_ptr<const RuntimeFactory> factory;
    std::shared_ptr<GuiSizeState> size_state;
    std::shared_ptr<GuiScaleCell> scale;
    std::shared_ptr<ControllerState> state;
    GuiControllerOptions options;
  };

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace veva_rir_gui
