/*
 * Answers the host's GUI calls with one GuiSession kept in the shared ControllerState under its
 * mutex, and builds the editor runtime later on the GUI thread. create opens a session under a new
 * generation, set_parent takes the GUI-thread lease (and the host loop registration) and records
 * the parent, and set_parent or show then schedule a creation. schedule_runtime_creation marks one
 * creation as in progress, or records the generation as pending while another runs. The posted
 * task calls create_runtime, which waits out the re-creation gap, and installs the runtime only if
 * its generation still owns the session, then schedules whatever became pending meanwhile.
 * Sessions are always taken out under the lock and dropped outside it.
 */
#include "veva_rir_gui/controller.hpp"

#include <thread>

#include "log_text.hpp"
#include "pellamy_run_loop/blocking.hpp"
#include "pellamy_run_loop/run_loop.hpp"

namespace veva_rir_gui {

namespace vca = veva_clap_adapter;

namespace {

using detail::kControllerTarget;
using detail::number_text;
using veva_log::Level;
using Shared = GuiController::Shared;
using Lock = std::unique_lock<std::mutex>;

// 500,000,000 ns, so 500 ms, measured from last_webview_destroy. A creation 200 ms after a destroy
// sleeps the remaining 300 ms before building.
constexpr std::chrono::nanoseconds kRecreateGap{500'000'000};

template <class... Args>
void debug(fmt::format_string<Args...> format, Args&&... args) {
  detail::logf(Level::Debug, kControllerTarget, format, std::forward<Args>(args)...);
}
template <class... Args>
void warn(fmt::format_string<Args...> format, Args&&... args) {
  detail::logf(Level::Warn, kControllerTarget, format, std::forward<Args>(args)...);
}

// Tests inject the clock through options.now; otherwise the steady clock is read.
ControllerClock::time_point now(const Shared& shared) {
  return shared.options.now ? shared.options.now() : ControllerClock::now();
}

WindowDpiSource& dpi_source(const Shared& shared) {
  return shared.options.dpi ? *shared.options.dpi : system_window_dpi();
}

// Only this host and format get the extra posted size update in set_size.
bool is_cubase_vst3(const Shared& shared) {
  return shared.host_family == vca::HostApplication::SteinbergCubase && shared.format == vca::PluginFormat::Vst3;
}

// Callers stamp the time only after a runtime was really destroyed, so the re-creation gap in
// create_runtime counts from that moment.
void record_destroy(const Shared& shared) {
  Lock lock(shared.state->mutex);
  shared.state->last_webview_destroy = now(shared);
}

// Ends a session's life: its runtime, then the host's loop registration,
// then its lease. Never called with the state lock held: the last lease's
// release shuts the run loop down, which releases queued work that takes the
// lock. True when a runtime was destroyed.
bool drop_session(std::optional<GuiSession>& session) {
  if (!session) {
    debug("rir controller: drop_session skipped; no active session");
    return false;
  }
  debug("rir controller: drop_session start");
  const bool had_runtime = session->runtime.has_value();
  if (had_runtime) runtime_destroy(*session->runtime);
  session->runtime.reset();
  session->loop_registration.reset();
  // The lease is released after the runtime and the registration. If it is the last lease, the run
  // loop shuts down here, which is why the state lock must not be held.
  session->parent_lease.reset();
  session.reset();
  debug("rir controller: drop_session completed");
  return had_runtime;
}

// Takes the session out under the lock, so every later call sees no session, and always drops it
// outside the lock.
void destroy_gui_session(const Shared& shared) {
  debug("rir controller: destroy_gui_session requested");
  ControllerState& state = *shared.state;
  Lock lock(state.mutex);
  std::optional<GuiSession> taken = std::move(state.session);
  // A moved-from std::optional stays engaged, holding a moved-from value, so it is reset
  // explicitly to leave state.session empty.
  state.session.reset();
  if (!state.creating) {
    lock.unlock();
    if (drop_session(taken)) record_destroy(shared);
    debug("rir controller: destroy_gui_session completed");
    return;
  }
  debug("rir controller: destroy_gui_session deferred during runtime creation");
  // While a creation runs, bumping the generation and setting destroy_deferred make that creation
  // treat its result as stale and destroy the runtime it built.
  ++state.generation;
  state.destroy_deferred = true;
  lock.unlock();
  if (drop_session(taken)) record_destroy(shared);
}

// Acts only if generation g still holds the in-progress mark, so a later creation's mark is never
// cleared by an older one; a pending request for g itself is dropped with it.
void clear_in_progress_creation(const Shared& shared, std::uint64_t g) {
  ControllerState& state = *shared.state;
  Lock lock(state.mutex);
  if (state.in_progress_generation != g) return;
  state.creating = false;
  state.in_progress_generation.reset();
  if (state.pending_generation == g) state.pending_generation.reset();
  state.destroy_deferred = false;
}

// The bookkeeping of a creation that ends with a stale result (lock held).
void end_stale_creation_locked(ControllerState& state, std::uint64_t g) {
  // If a newer session exists, its generation becomes pending so the finishing task schedules it.
  // For example, task 3 finding session 5 leaves pending 5.
  if (state.in_progress_generation != g) return;
  state.creating = false;
  state.in_progress_generation.reset();
  if (state.session) {
    state.pending_generation = state.session->generation;
  } else {
    state.pending_generation.reset();
  }
  state.destroy_deferred = false;
}

// The bookkeeping of a creation that failed (lock held).
void end_failed_creation_locked(ControllerState& state, std::uint64_t g) {
  // Clears every pending request, so nothing retries; the session stays without a runtime until
  // set_parent or show schedules again.
  if (state.in_progress_generation != g) return;
  state.creating = false;
  state.destroy_deferred = false;
  state.in_progress_generation.reset();
  state.pending_generation.reset();
}

bool session_is(const ControllerState& state, std::uint64_t g) {
  return state.session && state.session->generation == g;
}

Status schedule_runtime_creation(const std::shared_ptr<Shared>& shared, std::uint64_t g);

// Clears the in-progress mark of a posted creation that never ran its
// course: dropped unrun by a loop that shut down, or run without a current
// loop. Disarmed once the creation has done its own bookkeeping.
class CreationGuard {
 public:
  // Holds `shared_` only while armed. The move constructor empties the source, so of the copies
  // made while building the task, only one destructor clears the mark.
  CreationGuard(std::shared_ptr<Shared> shared, std::uint64_t g) : shared_(std::move(shared)), g_(g) {}
  CreationGuard(CreationGuard&& other) noexcept : shared_(std::move(other.shared_)), g_(other.g_) {}
  CreationGuard& operator=(CreationGuard&&) = delete;
  ~CreationGuard() {
    if (shared_) clear_in_progress_creation(*shared_, g_);
  }
  void disarm() { shared_.reset(); }

 private:
  std::shared_ptr<Shared> shared_;
  std::uint64_t g_;
};

// parent and config are copies taken under the lock when the creation was scheduled.
struct CreationTask {
  std::shared_ptr<Shared> shared;
  std::uint64_t g;
  vca::ParentWindow parent;
  GuiConfig config;
  CreationGuard guard;
};

// X11 window ids are 32-bit, so an X11 handle of 2^32 or more is refused as well as zero; Cocoa
// and Win32 refuse only zero.
Result<RuntimeParent> convert_parent(const vca::ParentWindow& parent) {
  switch (parent.api) {
    case GuiApi::Cocoa:
    case GuiApi::Win32:
      if (parent.handle == 0) return PluginError::invalid_state();
      break;
    case GuiApi::X11:
      if (parent.handle == 0 || parent.handle >= (std::uintptr_t{1} << 32)) return PluginError::invalid_state();
      break;
  }
  return RuntimeParent{parent.api, parent.handle};
}

// Every return path either ends the in-progress mark itself (stale or failed) or clears it at the
// final bookkeeping, which is what lets the caller disarm the guard.
Result<RuntimeHandle> create_runtime(const CreationTask& task, const std::shared_ptr<pellamy_run_loop::RunLoop>& loop) {
  const Shared& shared = *task.shared;
  ControllerState& state = *shared.state;
  const std::uint64_t g = task.g;
  Lock lock(state.mutex);
  if (!session_is(state, g)) {
    end_stale_creation_locked(state, g);
    return PluginError::invalid_state();
  }
  // Size and scale are read together under the lock; they are read again if the gap wait below
  // ran.
  vca::GuiSize size = shared.size_state->size();
  double scale = state.session->scale;
  lock.unlock();
  debug("rir controller: create_runtime start: generation={}, width={}, height={}, scale={}, configuration={}", g,
        size.width, size.height, number_text(scale), vca::gui_config_debug(task.config));

  lock.lock();
  if (state.last_webview_destroy) {
    const auto elapsed = now(shared) - *state.last_webview_destroy;
    // Example: a destroy 500 ms or less ago still waits, even for 0 ms of remaining time, since
    // the check uses <=.
    if (elapsed <= kRecreateGap) {
      const auto wait = kRecreateGap - elapsed;
      // The lock is released for the sleep so host calls are not blocked during the wait. The
      // session may change meanwhile, hence the re-check and re-read afterwards.
      lock.unlock();
      debug("rir controller: waiting before WebView recreate: {}ms",
            std::chrono::duration_cast<std::chrono::milliseconds>(wait).count());
      if (shared.options.sleep) {
        shared.options.sleep(wait);
      } else {
        std::this_thread::sleep_for(wait);
      }
      debug("rir controller: WebView recreate wait completed");
      lock.lock();
      if (!session_is(state, g)) {
        end_stale_creation_locked(state, g);
        return PluginError::invalid_state();
      }
      size = shared.size_state->size();
      scale = state.session->scale;
    }
  }
  lock.unlock();

  auto parent = convert_parent(task.parent);
  if (!parent) {
    lock.lock();
    end_failed_creation_locked(state, g);
    return parent.error();
  }
  debug("rir controller: parent handle converted");

  // Runs without the lock; runtime_create takes its own lease and calls the factory on this, the
  // GUI thread.
  auto created = runtime_create(parent.value(), *shared.factory, task.config, size.width, size.height, loop);
  if (!created) {
    lock.lock();
    end_failed_creation_locked(state, g);
    return created.error();
  }
  const RuntimeHandle id = created.value();
  debug("rir controller: runtime handle created");

  lock.lock();
  // A runtime built for a session that went, or during a deferred destroy, is destroyed at once,
  // and that destroy starts a new gap.
  const bool stale = !session_is(state, g) || state.destroy_deferred;
  // The bookkeeping is done only while this generation still holds the mark, so a newer creation's
  // state is left untouched.
  if (state.in_progress_generation == g) {
    state.creating = false;
    state.in_progress_generation.reset();
    if (stale) {
      if (state.session) {
        state.pending_generation = state.session->generation;
      } else {
        state.pending_generation.reset();
      }
      state.destroy_deferred = false;
    }
  }
  lock.unlock();
  if (stale) {
    debug("rir controller: destroying newly created runtime after stale/deferred destroy");
    runtime_destroy(id);
    record_destroy(shared);
    return PluginError::invalid_state();
  }

  // The factory gets no scale, so the session's scale is applied before the runtime is handed
  // back.
  Status scaled = runtime_set_scale(id, scale);
  if (!scaled) {
    warn("rir controller: initial set_scale failed: {}", scaled.error().debug());
    runtime_destroy(id);
    return scaled.error();
  }
  debug("rir controller: create_runtime completed");
  return id;
}

void schedule_pending_runtime_creation(std::shared_ptr<Shared> shared) {
  ControllerState& state = *shared->state;
  Lock lock(state.mutex);
  // std::exchange reads and clears the pending generation in one step, so each request is
  // scheduled at most once.
  std::optional<std::uint64_t> pending = std::exchange(state.pending_generation, std::nullopt);
  if (!pending) return;
  if (state.session && state.session->runtime && state.session->generation == *pending) {
    debug("rir controller: pending runtime creation skipped; runtime already exists: generation={}", *pending);
    return;
  }
  // Unlocked before scheduling, because schedule_runtime_creation takes the same non-recursive
  // mutex.
  lock.unlock();
  debug("rir controller: scheduling pending runtime creation: generation={}", *pending);
  Status scheduled = schedule_runtime_creation(shared, *pending);
  if (!scheduled) warn("rir controller: pending runtime creation was dropped: {}", scheduled.error().debug());
}

void posted_runtime_creation(CreationTask& task) {
  auto loop = pellamy_run_loop::RunLoop::current();
  // The task's destruction, once the loop drops the posted callable, lets the guard clear the
  // mark.
  if (!loop) return;  // the guard ends the in-progress mark
  const Shared& shared = *task.shared;
  ControllerState& state = *shared.state;
  const std::uint64_t g = task.g;
  debug("rir controller: posted runtime creation started: generation={}", g);

  auto finish = [&task] {
    // Moving shared out keeps Shared alive for the scheduling even though the task gives up its
    // reference.
    std::shared_ptr<Shared> keep = std::move(task.shared);
    schedule_pending_runtime_creation(std::move(keep));
  };

  auto created = create_runtime(task, *loop);
  // create_runtime has already settled the in-progress mark on every path, so the guard must not
  // clear a mark that a newer creation may now hold.
  task.guard.disarm();
  if (!created) {
    warn("rir controller: posted runtime creation failed: generation={}, error={}", g, created.error().debug());
    return finish();
  }
  const RuntimeHandle id = created.value();
  auto discard = [&] {
    runtime_destroy(id);
    record_destroy(shared);
  };

  // set_size, set_scale and hide calls made while this runtime was being built only updated the
  // state, so the latest values are re-applied before the runtime is installed.
  Lock lock(state.mutex);
  if (!session_is(state, g)) {
    lock.unlock();
    debug("rir controller: posted runtime creation produced stale runtime: generation={}", g);
    discard();
    return finish();
  }
  const bool visible = state.session->visible;
  const double scale = state.session->scale;
  const vca::GuiSize size = shared.size_state->size();
  lock.unlock();

  if (Status s = runtime_set_size(id, size.width, size.height); !s) {
    warn("rir controller: posted runtime creation latest set_size failed: {}", s.error().debug());
    discard();
    return finish();
  }
  if (Status s = runtime_set_scale(id, scale); !s) {
    warn("rir controller: posted runtime creation latest set_scale failed: {}", s.error().debug());
    discard();
    return finish();
  }
  if (!visible) {
    debug("rir controller: posted runtime creation hiding initially hidden runtime");
    if (Status s = runtime_hide(id); !s) {
      warn("rir controller: posted runtime creation initial hide failed: {}", s.error().debug());
      discard();
      return finish();
    }
  }

  lock.lock();
  // A last check before the handle is installed, since the calls above ran without the lock.
  if (!session_is(state, g)) {
    lock.unlock();
    discard();
    return finish();
  }
  // An existing runtime in the session is destroyed outside the lock and replaced by the new one.
  std::optional<RuntimeHandle> previous = std::exchange(state.session->runtime, id);
  if (previous) {
    debug("rir controller: destroying previous runtime before replacing handle: generation={}", g);
    lock.unlock();
    runtime_destroy(*previous);
    record_destroy(shared);
  } else {
    // The runtime for this generation now exists, so a pending request for it would only be
    // skipped later.
    if (state.pending_generation == state.session->generation) {
      debug("rir controller: dropping redundant pending runtime creation: generation={}", g);
      state.pending_generation.reset();
    }
    debug("rir controller: posted runtime creation completed: generation={}", g);
    lock.unlock();
  }
  // Every path ends in finish, so a request queued during this creation is scheduled afterwards.
  finish();
}

Status schedule_runtime_creation(const std::shared_ptr<Shared>& shared, std::uint64_t g) {
  ControllerState& state = *shared->state;
  Lock lock(state.mutex);
  // Only the latest request is remembered: a second one while creating overwrites the pending
  // generation and still reports success.
  if (state.creating) {
    debug("rir controller: runtime creation pending while another creation is in progress: generation={}", g);
    state.pending_generation = g;
    return {};
  }
  if (!session_is(state, g)) return PluginError::invalid_state();
  if (state.session->runtime) {
    debug("rir controller: runtime creation skipped; runtime already exists: generation={}", g);
    return {};
  }
  // A creation needs the parent and the lease that set_parent stored.
  if (!state.session->parent || !state.session->parent_lease) return PluginError::invalid_state();
  state.creating = true;
  state.destroy_deferred = false;
  state.in_progress_generation = state.session->generation;
  state.pending_generation.reset();
  const vca::ParentWindow parent = *state.session->parent;
  const GuiConfig config = state.session->config;
  lock.unlock();

  debug("rir controller: posting runtime creation: generation={}", g);
  auto task = std::make_shared<CreationTask>(CreationTask{shared, g, parent, config, CreationGuard(shared, g)});
  auto posted = pellamy_run_loop::post_to_gui_thread([task]() { posted_runtime_creation(*task); });
  if (!posted) {
    warn("rir controller: runtime creation could not be posted: generation={}", g);
    // The posted callable (and with it the task) is already gone, and the task's guard clears too.
    // Whichever clear comes second finds no mark for g and does nothing.
    clear_in_progress_creation(*shared, g);
    return PluginError::invalid_state();
  }
  return {};
}

}  // namespace

GuiController::GuiController(vca::HostContext host_context, std::shared_ptr<const RuntimeFactory> factory,
                             std::shared_ptr<GuiSizeState> size_state, std::shared_ptr<GuiScaleCell> scale,
                             std::shared_ptr<ControllerState> state, GuiControllerOptions options)
    : shared_(std::make_shared<Shared>(Shared{host_context.host.kind, host_context.format, std::move(factory),
                                              std::move(size_state), std::move(scale), std::move(state),
                                              std::move(options)})) {}

// Ending the controller ends its session just as the host's destroy does.
GuiController::~GuiController() { destroy_gui_session(*shared_); }

// Only an embedded Win32 editor is offered.
bool GuiController::is_api_supported(GuiConfig config) { return config.api == GuiApi::Win32 && !config.is_floating; }

std::optional<GuiConfig> GuiController::get_preferred_api() { return GuiConfig{GuiApi::Win32, false}; }

Status GuiController::create(GuiConfig config) {
  debug("rir controller: create called: configuration={}", vca::gui_config_debug(config));
  if (config.is_floating || config.api != GuiApi::Win32) {
    debug("rir controller: create rejected unsupported configuration");
    return PluginError::message("unsupported GUI configuration");
  }
  // The previous session goes first. The new one starts from the last scale accepted into the
  // cell.
  destroy_gui_session(*shared_);
  const double scale = shared_->scale->get();
  ControllerState& state = *shared_->state;
  Lock lock(state.mutex);
  // A new generation makes every creation still in flight stale.
  const std::uint64_t g = ++state.generation;
  std::optional<GuiSession> replaced = std::move(state.session);
  state.session.emplace();
  state.session->generation = g;
  state.session->scale = scale;
  state.session->config = config;
  state.session->visible = true;
  lock.unlock();
  // Covers a session created by another call between the destroy above and taking the lock.
  if (replaced && drop_session(replaced)) record_destroy(*shared_);
  debug("rir controller: create completed: generation={}", g);
  return {};
}

void GuiController::destroy() {
  debug("rir controller: destroy called");
  destroy_gui_session(*shared_);
  debug("rir controller: destroy completed");
}

Status GuiController::set_scale(double scale) {
  debug("rir controller: set_scale called: scale={}", number_text(scale));
  // A scale that cannot become bounds is refused before anything changes.
  if (!is_valid_scale(scale)) return PluginError::invalid_parameter();
  ControllerState& state = *shared_->state;
  Lock lock(state.mutex);
  double value = scale;
  std::optional<RuntimeHandle> runtime;
  if (state.session) {
    // With a session, the scale is corrected for the host and parent window; without one, the raw
    // scale goes straight to the cell.
    value = corrected_host_scale(shared_->host_family, shared_->format, scale, state.session->parent,
                                 dpi_source(*shared_));
    state.session->scale = value;
    runtime = state.session->runtime;
  }
  lock.unlock();
  // The runtime is updated before the cell, so a failure here leaves the cell unchanged although
  // the session already holds the new value.
  if (runtime) {
    if (Status s = runtime_set_scale(*runtime, value); !s) return s;
  }
  shared_->scale->set(value);
  debug("rir controller: set_scale completed");
  return {};
}

Result<vca::GuiSize> GuiController::get_size() {
  const vca::GuiSize size = shared_->size_state->size();
  debug("rir controller: get_size called: width={}, height={}", size.width, size.height);
  return size;
}

bool GuiController::can_resize() { return shared_->size_state->can_resize(); }

std::optional<vca::ResizeHints> GuiController::get_resize_hints() {
  const bool resizable = can_resize();
  return vca::ResizeHints{resizable, resizable, false, 0, 0};
}

// Clamps each axis into its limits and changes nothing.
Result<vca::GuiSize> GuiController::adjust_size(vca::GuiSize size) { return shared_->size_state->clamp(size); }

Status GuiController::set_size(vca::GuiSize size) {
  const vca::GuiSize clamped = shared_->size_state->clamp(size);
  // Compared against the stored size before storing, so an unchanged size does not reach the
  // runtime; the posted update below still runs.
  const bool changed = clamped != shared_->size_state->size();
  ControllerState& state = *shared_->state;
  // The handle as a plain value and a flag: mingw's optimiser takes an
  // optional's payload here for uninitialised.
  RuntimeHandle runtime{};
  bool has_runtime = false;
  Lock lock(state.mutex);
  if (state.session && state.session->runtime) {
    runtime = *state.session->runtime;
    has_runtime = true;
  }
  lock.unlock();
  if (has_runtime) {
    if (changed) {
      if (Status s = runtime_set_size(runtime, clamped.width, clamped.height); !s) return s;
    }
    if (is_cubase_vst3(*shared_)) {
      debug("rir controller: scheduling Cubase VST3 async bounds resync: width={}, height={}", clamped.width,
            clamped.height);
      if (!runtime_post_set_size(runtime, clamped.width, clamped.height)) return PluginError::invalid_state();
    }
  }
  // Stored last, only after the runtime accepted the size. Without a runtime it is only stored,
  // and a posted creation reads it.
  shared_->size_state->set_size(clamped);
  return {};
}

Status GuiController::set_parent(vca::ParentWindow parent) {
  debug("rir controller: set_parent called");
  ControllerState& state = *shared_->state;
  Lock lock(state.mutex);
  if (!state.session) return PluginError::invalid_state();
  // The first set_parent may take the lease on any thread the lease allows; a reparent must
  // already be on the GUI thread.
  if (state.session->parent && !pellamy_run_loop::RunLoop::is_gui_thread()) {
    debug("rir controller: set_parent rejected non-GUI thread reparent");
    return PluginError::unsupported_host_gui_threading_model();
  }
  const std::uint64_t g = state.session->generation;
  // Only the first parent of a session takes a lease and a loop registration.
  const bool needs_parent_lease = !state.session->parent;
  lock.unlock();
  debug("rir controller: set_parent needs_parent_lease={}, generation={}", needs_parent_lease, g);

  // What this call took; released after the lock, registration first.
  std::unique_ptr<HostLoopRegistration> registration;
  std::optional<GuiThreadLease> lease;
  auto release_taken = [&] {
    registration.reset();
    lease.reset();
  };
  if (needs_parent_lease) {
    // Taken outside the lock, since the first lease starts the run loop on this thread.
    auto acquired = GuiThreadLease::acquire();
    if (!acquired) return acquired.error();
    lease.emplace(std::move(acquired).value());
    if (shared_->options.host_loop) {
      auto attached = HostLoopRegistration::attach(shared_->options.host_loop);
      if (!attached) {
        release_taken();
        return attached.error();
      }
      registration = std::move(attached).value();
    }
  }
  debug("rir controller: set_parent parent lease acquired");

  lock.lock();
  // create or destroy may have run while the lock was free; the leases taken here are given back
  // if so.
  if (!session_is(state, g)) {
    lock.unlock();
    release_taken();
    return PluginError::invalid_state();
  }
  // The old runtime belongs to the old parent, so it is destroyed and the scheduled creation
  // builds a new one under the new parent.
  std::optional<RuntimeHandle> old_runtime = std::exchange(state.session->runtime, std::nullopt);
  lock.unlock();
  if (old_runtime) {
    debug("rir controller: set_parent destroying old runtime before reparent");
    runtime_destroy(*old_runtime);
    record_destroy(*shared_);
    debug("rir controller: set_parent old runtime destroyed");
  }

  lock.lock();
  if (!session_is(state, g)) {
    lock.unlock();
    release_taken();
    return PluginError::invalid_state();
  }
  GuiSession& session = *state.session;
  session.parent = parent;
  // Re-corrected against the new parent, whose window the correction may read for its DPI.
  session.scale = corrected_host_scale(shared_->host_family, shared_->format, session.scale, parent,
                                       dpi_source(*shared_));
  std::unique_ptr<HostLoopRegistration> old_registration;
  std::optional<GuiThreadLease> old_lease;
  if (lease) {
    old_registration = std::exchange(session.loop_registration, std::move(registration));
    old_lease = std::exchange(session.parent_lease, std::move(lease));
  }
  lock.unlock();
  // The replaced registration and lease are released after the lock, registration before lease.
  old_registration.reset();
  old_lease.reset();

  if (Status s = schedule_runtime_creation(shared_, g); !s) return s;
  debug("rir controller: set_parent completed");
  return {};
}

Status GuiController::show() {
  debug("rir controller: show called");
  ControllerState& state = *shared_->state;
  Lock lock(state.mutex);
  if (!state.session) return PluginError::invalid_state();
  // Without a runtime, show needs a parent to build one under; show before set_parent fails.
  if (!state.session->runtime && !state.session->parent) return PluginError::invalid_state();
  const std::uint64_t g = state.session->generation;
  const std::optional<RuntimeHandle> runtime = state.session->runtime;
  lock.unlock();
  if (runtime) {
    debug("rir controller: show existing runtime");
    if (Status s = runtime_show(*runtime); !s) return s;
    lock.lock();
    if (session_is(state, g)) state.session->visible = true;
    lock.unlock();
    debug("rir controller: show completed on existing runtime");
    return {};
  }
  debug("rir controller: show scheduling runtime creation");
  if (Status s = schedule_runtime_creation(shared_, g); !s) return s;
  lock.lock();
  // Marked visible only after scheduling succeeded. The creation reads this flag when it applies
  // the latest state.
  if (session_is(state, g)) state.session->visible = true;
  lock.unlock();
  debug("rir controller: show completed by scheduled runtime creation");
  return {};
}

Status GuiController::hide() {
  debug("rir controller: hide called");
  ControllerState& state = *shared_->state;
  Lock lock(state.mutex);
  if (!state.session) return PluginError::invalid_state();
  const std::uint64_t g = state.session->generation;
  const std::optional<RuntimeHandle> runtime = state.session->runtime;
  lock.unlock();
  if (runtime) {
    if (Status s = runtime_hide(*runtime); !s) return s;
  }
  lock.lock();
  // Recorded even without a runtime, so a runtime created later is hidden right after it is built.
  if (session_is(state, g)) state.session->visible = false;
  lock.unlock();
  debug("rir controller: hide completed");
  return {};
}

}  // namespace veva_rir_gui
