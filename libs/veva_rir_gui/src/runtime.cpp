/*
 * Keeps GUI runtimes in a per-thread map keyed by numeric handles and forwards operations to them
 * on the GUI thread. runtime_create takes a GUI thread lease, builds a runtime through a factory
 * and stores both in the calling thread's map under a fresh id. The other operations run a closure
 * on the GUI thread through the run loop, either waiting for it or only posting it, and look the
 * id up in that thread's map, so a handle is found only if runtime_create ran on that same thread.
 * Entries leave the map through take_entry and are destroyed after the map is no longer being
 * touched, the runtime before its lease.
 */
#include "veva_rir_gui/runtime.hpp"

#include <atomic>
#include <map>

#include "log_text.hpp"
#include "pellamy_run_loop/blocking.hpp"
#include "veva_rir_gui/lease.hpp"

namespace veva_rir_gui {

namespace {

using detail::kRuntimeTarget;
using detail::logf;
using detail::number_text;
using detail::result_text;
using veva_log::Level;

struct RuntimeEntry {
  std::unique_ptr<GuiRuntime> runtime;
  // Kept optional so the destructor can release the lease explicitly, after the runtime.
  std::optional<GuiThreadLease> lease;

  RuntimeEntry(std::unique_ptr<GuiRuntime> r, GuiThreadLease l) : runtime(std::move(r)), lease(std::move(l)) {}
  RuntimeEntry(RuntimeEntry&&) = default;
  // The runtime goes while its lease still keeps the run loop up.
  ~RuntimeEntry() {
    runtime.reset();
    lease.reset();
  }
};

using RuntimeMap = std::map<RuntimeHandle, RuntimeEntry>;

// This thread's map, made on first insert and freed when it empties. A raw
// pointer rather than an object with a destructor, so that the library's
// thread-local storage never pins it in memory after unload.
thread_local RuntimeMap* t_runtimes = nullptr;

// Creates this thread's map on first use; take_entry frees it again once it empties.
RuntimeMap& runtimes() {
  if (!t_runtimes) t_runtimes = new RuntimeMap();
  return *t_runtimes;
}

// Takes the entry out of the map; the caller drops it with no map access on
// the stack (dropping a runtime may reach the map again).
std::optional<RuntimeEntry> take_entry(RuntimeHandle id) {
  if (!t_runtimes) return std::nullopt;
  auto it = t_runtimes->find(id);
  if (it == t_runtimes->end()) return std::nullopt;
  std::optional<RuntimeEntry> entry(std::move(it->second));
  t_runtimes->erase(it);
  // Freeing the empty map means no allocation on this thread outlives its last runtime.
  if (t_runtimes->empty()) {
    delete t_runtimes;
    t_runtimes = nullptr;
  }
  return entry;
}

// Never creates the map; the pointer stays valid only until the entry is taken out.
GuiRuntime* find_runtime(RuntimeHandle id) {
  if (!t_runtimes) return nullptr;
  auto it = t_runtimes->find(id);
  return it == t_runtimes->end() ? nullptr : it->second.runtime.get();
}

// Shared by all threads and starts at 1; relaxed ordering is enough because only uniqueness of the
// ids matters.
std::atomic<RuntimeHandle> g_next_id{1};

// Adapts a plain function to the RuntimeFactory interface by forwarding every argument to it.
class FunctionFactory final : public RuntimeFactory {
 public:
  explicit FunctionFactory(RuntimeFactoryFunction f) : f_(std::move(f)) {}
  Result<std::unique_ptr<GuiRuntime>> create(const std::shared_ptr<pellamy_run_loop::RunLoop>& loop, bool is_floating,
                                             GuiApi api, std::uint32_t width, std::uint32_t height,
                                             RuntimeParent parent) const override {
    return f_(loop, is_floating, api, width, height, parent);
  }

 private:
  RuntimeFactoryFunction f_;
};

// Runs one runtime operation on the GUI thread (blocking a caller elsewhere).
template <class Op>
Status on_runtime(RuntimeHandle id, std::string_view name, Op op) {
  // op and name are captured by reference, which holds only because this call waits for the
  // closure to finish.
  auto result = pellamy_run_loop::run_on_gui_thread_and_wait([id, name, &op]() -> Status {
    GuiRuntime* runtime = find_runtime(id);
    // The id is unknown on the GUI thread's map, either destroyed or created on another thread.
    if (!runtime) return PluginError::invalid_state();
    Status status = op(*runtime);
    logf(Level::Debug, kRuntimeTarget, "rir runtime {}: {} completed: result={}", id, name, result_text(status));
    return status;
  });
  // The run loop could not run the closure, and that is reported the same way as a missing
  // runtime.
  if (!result) return PluginError::invalid_state();
  return std::move(*result);
}

}  // namespace

std::shared_ptr<const RuntimeFactory> make_runtime_factory(RuntimeFactoryFunction function) {
  return std::make_shared<FunctionFactory>(std::move(function));
}

Result<RuntimeHandle> runtime_create(RuntimeParent parent, const RuntimeFactory& factory, GuiConfig config,
                                     std::uint32_t width, std::uint32_t height,
                                     const std::shared_ptr<pellamy_run_loop::RunLoop>& loop) {
  logf(Level::Debug, kRuntimeTarget, "rir runtime: acquiring GUI thread lease");
  auto lease = GuiThreadLease::acquire();
  // A failed lease returns before the factory is called.
  if (!lease) return lease.error();
  auto created = factory.create(loop, config.is_floating, config.api, width, height, parent);
  if (!created) {
    logf(Level::Warn, kRuntimeTarget, "rir runtime: factory failed: {}", created.error().debug());
    return created.error();  // the lease goes on return
  }
  logf(Level::Debug, kRuntimeTarget, "rir runtime: factory returned runtime");
  const RuntimeHandle id = g_next_id.fetch_add(1, std::memory_order_relaxed);
  logf(Level::Debug, kRuntimeTarget, "rir runtime {}: inserting runtime on GUI thread", id);
  // emplace does not replace an existing key, so any entry already under this id is taken out
  // first and dropped only after the insert.
  std::optional<RuntimeEntry> replaced = take_entry(id);
  runtimes().emplace(id, RuntimeEntry(std::move(created).value(), std::move(lease).value()));
  // Dropped outside any map access, because destroying a runtime may reach the map again.
  replaced.reset();
  logf(Level::Debug, kRuntimeTarget, "rir runtime {}: inserted runtime on GUI thread", id);
  return id;
}

void runtime_destroy(RuntimeHandle id) {
  logf(Level::Debug, kRuntimeTarget, "rir runtime {}: destroy requested", id);
  (void)pellamy_run_loop::run_on_gui_thread_and_wait([id] {
    logf(Level::Debug, kRuntimeTarget, "rir runtime {}: removing runtime from GUI thread", id);
    std::optional<RuntimeEntry> entry = take_entry(id);
    entry.reset();  // the runtime, then its lease
    logf(Level::Debug, kRuntimeTarget, "rir runtime {}: removed runtime from GUI thread", id);
  });
  logf(Level::Debug, kRuntimeTarget, "rir runtime {}: destroy completed", id);
}

Status runtime_set_scale(RuntimeHandle id, double scale) {
  logf(Level::Debug, kRuntimeTarget, "rir runtime {}: set_scale requested: scale={}", id, number_text(scale));
  return on_runtime(id, "set_scale", [scale](GuiRuntime& r) { return r.set_scale(scale); });
}

Status runtime_set_size(RuntimeHandle id, std::uint32_t width, std::uint32_t height) {
  logf(Level::Debug, kRuntimeTarget, "rir runtime {}: set_size requested: width={}, height={}", id, width, height);
  return on_runtime(id, "set_size", [width, height](GuiRuntime& r) { return r.set_size(width, height); });
}

Status runtime_show(RuntimeHandle id) {
  logf(Level::Debug, kRuntimeTarget, "rir runtime {}: show requested", id);
  return on_runtime(id, "show", [](GuiRuntime& r) { return r.show(); });
}

Status runtime_hide(RuntimeHandle id) {
  logf(Level::Debug, kRuntimeTarget, "rir runtime {}: hide requested", id);
  return on_runtime(id, "hide", [](GuiRuntime& r) { return r.hide(); });
}

Status runtime_post_set_size(RuntimeHandle id, std::uint32_t width, std::uint32_t height) {
  logf(Level::Debug, kRuntimeTarget, "rir runtime {}: post_set_size requested: width={}, height={}", id, width,
       height);
  // Does not wait: success means only that the closure was queued, and its result is only logged.
  auto posted = pellamy_run_loop::post_to_gui_thread([id, width, height] {
    GuiRuntime* runtime = find_runtime(id);
    // The runtime may have been destroyed between posting and running; that is logged, not
    // reported.
    if (!runtime) {
      logf(Level::Debug, kRuntimeTarget, "rir runtime {}: post_set_size skipped missing runtime", id);
      return;
    }
    Status status = runtime->set_size(width, height);
    logf(Level::Debug, kRuntimeTarget, "rir runtime {}: post_set_size completed: result={}", id, result_text(status));
  });
  if (!posted) return PluginError::invalid_state();
  return {};
}

// Counts only the calling thread's map; it is 0 once take_entry has freed an empty map.
std::size_t runtime_count_on_this_thread() { return t_runtimes ? t_runtimes->size() : 0; }

}  // namespace veva_rir_gui
