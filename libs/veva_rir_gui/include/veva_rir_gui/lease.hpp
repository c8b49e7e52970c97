#pragma once

// A process-wide, counted claim on the GUI thread. The first lease makes the
// calling thread the GUI thread and starts the run loop there; while any
// lease is held, a lease asked for on another thread is refused; the last
// release (on the owner thread) shuts the run loop down, and the next lease
// may then be taken on any thread.

#include <cstdint>
#include <optional>

#include "veva_clap_adapter/result.hpp"

namespace veva_rir_gui {

class GuiThreadLease {
 public:
  // An active lease for the calling thread, or
  // UnsupportedHostGuiThreadingModel (another thread owns the GUI thread, or
  // the run loop could not start).
  static veva_clap_adapter::Result<GuiThreadLease> acquire();

  GuiThreadLease(GuiThreadLease&& other) noexcept;
  GuiThreadLease& operator=(GuiThreadLease&& other) noexcept;
  GuiThreadLease(const GuiThreadLease&) = delete;
  GuiThreadLease& operator=(const GuiThreadLease&) = delete;
  // Releases: on the owner thread at once, from another thread through the
  // GUI thread (waiting for it).
  ~GuiThreadLease();

  // Releases now; a released lease does nothing more.
  void release();

  bool active() const { return active_; }
  std::uint64_t thread() const { return thread_; }

 private:
  explicit GuiThreadLease(std::uint64_t thread) : thread_(thread), active_(true) {}

  std::uint64_t thread_ = 0;
  bool active_ = false;
};

// The lease state, for tests and diagnostics: the owner thread's number and
// the count of active leases.
struct LeaseStateView {
  std::optional<std::uint64_t> owner;
  std::uint64_t ref_count = 0;
};
LeaseStateView lease_state();

// The number this module gives the calling thread in its log lines
// ("ThreadId(n)").
std::uint64_t current_thread_number();

}  // namespace veva_rir_gui
