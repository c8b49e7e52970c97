#include "veva_rir_gui/lease.hpp"

#include <atomic>
#include <mutex>
#include <type_traits>

#include "log_text.hpp"
#include "pellamy_run_loop/blocking.hpp"
#include "pellamy_run_loop/run_loop.hpp"

namespace veva_rir_gui {

namespace {

using detail::kRuntimeTarget;
using detail::logf;
using detail::thread_text;
using veva_log::Level;

struct LeaseState {
  std::mutex mutex;
  std::optional<std::uint64_t> owner;
  std::uint64_t ref_count = 0;
};

#ifdef _WIN32
// winpthread's mutex is neither constant-initialised nor trivially
// destructible; a function-local static is the closest form there.
LeaseState& lease_state_storage() {
  static LeaseState state;
  return state;
}
#else
// Constant-initialised and trivially destructible: usable at any time, even
// while the library is being unloaded, and nothing to free.
static_assert(std::is_trivially_destructible_v<LeaseState>);
constinit LeaseState g_lease_state;

LeaseState& lease_state_storage() { return g_lease_state; }
#endif

// The run-loop guard of this thread: whether it holds a token of
// RunLoop::init. A plain flag, not an object with a destructor, so that the
// library's thread-local storage never pins it in memory after unload.
thread_local bool t_guard_holds_token = false;

void guard_put_token() {
  // A token still held is given back first (one init, one deinit).
  if (t_guard_holds_token) pellamy_run_loop::RunLoop::deinit();
  t_guard_holds_token = true;
}

void guard_take_token() {
  if (!t_guard_holds_token) return;
  t_guard_holds_token = false;
  pellamy_run_loop::RunLoop::deinit();
}

void release_gui_thread_lease() {
  const std::uint64_t t = current_thread_number();
  LeaseState& state = lease_state_storage();
  bool shut_down = false;
  {
    std::lock_guard lock(state.mutex);
    if (state.ref_count > 0) --state.ref_count;
    logf(Level::Debug, kRuntimeTarget, "rir GUI thread lease: released on thread {}; ref_count={}", thread_text(t),
         state.ref_count);
    if (state.ref_count == 0) {
      state.owner.reset();
      logf(Level::Debug, kRuntimeTarget, "rir GUI thread lease: owner cleared");
      shut_down = true;
    }
  }
  // Outside the lock: shutting the loop down releases queued work, which may
  // itself drop leases.
  if (shut_down) guard_take_token();
}

}  // namespace

std::uint64_t current_thread_number() {
  static std::atomic<std::uint64_t> next{1};
  thread_local std::uint64_t number = next.fetch_add(1, std::memory_order_relaxed);
  return number;
}

veva_clap_adapter::Result<GuiThreadLease> GuiThreadLease::acquire() {
  const std::uint64_t t = current_thread_number();
  logf(Level::Debug, kRuntimeTarget, "rir GUI thread lease: acquire requested on thread {}", thread_text(t));
  LeaseState& state = lease_state_storage();
  std::lock_guard lock(state.mutex);
  if (state.owner && *state.owner != t) {
    logf(Level::Debug, kRuntimeTarget, "rir GUI thread lease: rejecting thread {}; owner is {}", thread_text(t),
         thread_text(*state.owner));
    return veva_clap_adapter::PluginError::unsupported_host_gui_threading_model();
  }
  if (state.ref_count == 0) {
    auto loop = pellamy_run_loop::RunLoop::init();
    if (!loop) {
      logf(Level::Debug, kRuntimeTarget, "rir GUI thread lease: RunLoop::init failed");
      return veva_clap_adapter::PluginError::unsupported_host_gui_threading_model();
    }
    guard_put_token();
  }
  state.owner = t;
  ++state.ref_count;
  logf(Level::Debug, kRuntimeTarget, "rir GUI thread lease: acquired on thread {}; ref_count={}", thread_text(t),
       state.ref_count);
  return GuiThreadLease(t);
}

GuiThreadLease::GuiThreadLease(GuiThreadLease&& other) noexcept
    : thread_(other.thread_), active_(std::exchange(other.active_, false)) {}

GuiThreadLease& GuiThreadLease::operator=(GuiThreadLease&& other) noexcept {
  if (this != &other) {
    release();
    thread_ = other.thread_;
    active_ = std::exchange(other.active_, false);
  }
  return *this;
}

GuiThreadLease::~GuiThreadLease() { release(); }

void GuiThreadLease::release() {
  if (!active_) return;  // moved-from or released: nothing to say
  const std::uint64_t t = current_thread_number();
  logf(Level::Debug, kRuntimeTarget, "rir GUI thread lease: dropping on thread {}", thread_text(t));
  active_ = false;
  if (t == thread_) {
    release_gui_thread_lease();
    return;
  }
  logf(Level::Debug, kRuntimeTarget, "rir GUI thread lease: dispatching release from thread {} to owner {}",
       thread_text(t), thread_text(thread_));
  auto done = pellamy_run_loop::run_on_gui_thread_and_wait([] { release_gui_thread_lease(); });
  if (!done) veva_log::error(kRuntimeTarget, "rir GUI thread lease: failed to release on owner thread");
}

LeaseStateView lease_state() {
  LeaseState& state = lease_state_storage();
  std::lock_guard lock(state.mutex);
  return LeaseStateView{state.owner, state.ref_count};
}

}  // namespace veva_rir_gui
