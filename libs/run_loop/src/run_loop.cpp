#include "pellamy_run_loop/run_loop.hpp"

#include <new>
#include <string>
#include <thread>

#include "fatal.hpp"
#include "veva_log/log.hpp"

namespace pellamy_run_loop {

// Process-wide registration. Four independent locks; the init lock is taken
// first and the others one at a time under it.
struct Registry {
  std::mutex init_mutex;
  std::atomic<std::uint64_t> use_count{0};        // changed under init_mutex
  std::shared_ptr<RunLoop> current_loop;          // under init_mutex (read as below)

  std::mutex sender_mutex;
  std::optional<RunLoopSender> gui_sender;

  std::mutex gui_thread_mutex;
  std::optional<std::thread::id> gui_thread;

  std::mutex listener_mutex;
  std::vector<std::weak_ptr<ShutdownListener>> shutdown_listeners;

  static Registry& get() {
    // Never destroyed: a host may unload us with a loop still registered, and
    // static destructors must not run a shutdown at exit. Built in static
    // storage rather than on the heap, so that a library unloaded after its
    // last deinit (when every field is empty again) leaves no allocation
    // behind.
    alignas(Registry) static unsigned char storage[sizeof(Registry)];
    static Registry* registry = new (storage) Registry();
    return *registry;
  }
};

namespace {
constexpr std::size_t kTaskListPruneAbove = 100;
}  // namespace

void add_shutdown_listener(const std::shared_ptr<ShutdownListener>& listener) {
  Registry& r = Registry::get();
  std::lock_guard<std::mutex> lock(r.listener_mutex);
  std::erase_if(r.shutdown_listeners, [](const std::weak_ptr<ShutdownListener>& entry) { return entry.expired(); });
  r.shutdown_listeners.push_back(listener);
}

RunLoop::RunLoop(PassKey, std::shared_ptr<PlatformRunLoop> platform)
    : platform_(std::move(platform)), shared_shut_down_(std::make_shared<std::atomic<bool>>(false)) {}

RunLoop::~RunLoop() {
  shut_down_.store(true, std::memory_order_release);
  std::size_t live = live_task_count();
  if (live != 0 && veva_log::enabled(veva_log::Level::Warn, detail::kLogTarget)) {
    veva_log::warn(detail::kLogTarget, "Warning: RunLoop dropped with " + std::to_string(live) + " active tasks");
  }
  // Fields go in this order: the platform loop (tearing it down discards its
  // queued calls and timers), the task list, the shared flag.
  platform_.reset();
  {
    std::lock_guard<std::mutex> lock(tasks_mutex_);
    active_tasks_.clear();
  }
  shared_shut_down_.reset();
}

std::size_t RunLoop::live_task_count() const {
  std::lock_guard<std::mutex> lock(tasks_mutex_);
  std::size_t live = 0;
  for (const auto& entry : active_tasks_) {
    if (!entry.expired()) ++live;
  }
  return live;
}

RunLoopSender RunLoop::new_sender() {
  return RunLoopSender(platform_->queue(), std::weak_ptr<const std::atomic<bool>>(shared_shut_down_),
                       os_thread_id());
}

std::shared_ptr<RunLoopTask> RunLoop::spawn(std::unique_ptr<TaskBody> body) {
  if (is_shut_down()) detail::fatal("Cannot spawn task on shut down RunLoop");
  auto task = std::make_shared<RunLoopTask>(RunLoopTask::PassKey{}, new_sender(), std::move(body));
  {
    std::lock_guard<std::mutex> lock(tasks_mutex_);
    active_tasks_.push_back(task);
    if (active_tasks_.size() > kTaskListPruneAbove) {
      std::erase_if(active_tasks_, [](const std::weak_ptr<RunLoopTask>& entry) { return entry.expired(); });
    }
  }
  // Never polled here: the first poll runs in a later batch.
  task->schedule();
  return task;
}

std::vector<std::unique_ptr<TaskBody>> RunLoop::shut_down_and_abort_tasks() {
  shut_down_.store(true, std::memory_order_release);
  shared_shut_down_->store(true, std::memory_order_release);

  std::vector<std::weak_ptr<ShutdownListener>> listeners;
  {
    Registry& r = Registry::get();
    std::lock_guard<std::mutex> lock(r.listener_mutex);
    listeners.swap(r.shutdown_listeners);
  }
  for (auto& entry : listeners) {
    if (std::shared_ptr<ShutdownListener> listener = entry.lock()) listener->notify_shutdown();
    entry.reset();
  }

  // The aborted bodies are handed out, not destroyed here: a body's
  // destructor may take locks of ours (this task list, the init lock through
  // a lease it owns), so it runs once every lock is released.
  std::vector<std::unique_ptr<TaskBody>> bodies;
  {
    std::lock_guard<std::mutex> lock(tasks_mutex_);
    for (const auto& entry : active_tasks_) {
      std::shared_ptr<RunLoopTask> task = entry.lock();
      if (!task) continue;
      try {
        if (std::unique_ptr<TaskBody> body = task->abort()) bodies.push_back(std::move(body));
      } catch (...) {
        veva_log::error(detail::kLogTarget,
                        "panic during task abort in shutdown (ignored to prevent crash): Any { .. }");
      }
      // Dropping `task` here may release the last reference to it; its body
      // is already out, so nothing of the user's runs under the lock.
    }
    active_tasks_.clear();
  }
  return bodies;
}

Result<std::shared_ptr<RunLoop>> RunLoop::init(std::shared_ptr<Clock> clock) {
  Registry& r = Registry::get();
  std::lock_guard<std::mutex> init_lock(r.init_mutex);
  if (r.use_count.load(std::memory_order_acquire) != 0) {
    if (!is_gui_thread()) return RunLoopError::WrongThread;
    r.use_count.fetch_add(1, std::memory_order_acq_rel);
    return current();
  }

  std::shared_ptr<PlatformRunLoop> platform = PlatformRunLoop::create(std::move(clock));
  if (!platform) {
    veva_log::error(detail::kLogTarget, "RunLoop::init: the platform loop could not be created");
    return RunLoopError::NotInitialized;
  }
  auto loop = std::make_shared<RunLoop>(PassKey{}, std::move(platform));
  if (r.current_loop) return RunLoopError::AlreadyRegistered;  // `loop` is released on return

  r.current_loop = loop;
  std::optional<RunLoopSender> previous_sender;
  {
    std::lock_guard<std::mutex> lock(r.sender_mutex);
    previous_sender = std::exchange(r.gui_sender, loop->new_sender());
  }
  {
    std::lock_guard<std::mutex> lock(r.gui_thread_mutex);
    r.gui_thread = std::this_thread::get_id();
  }
  r.use_count.store(1, std::memory_order_release);
  return current();
}

void RunLoop::deinit() {
  Registry& r = Registry::get();
  // Released after every lock is let go, in this order: aborted task bodies,
  // then the loop itself (whose teardown discards its queued calls). Either
  // may run user code that takes our locks.
  std::vector<std::unique_ptr<TaskBody>> aborted_bodies;
  std::shared_ptr<RunLoop> released_loop;
  {
    std::lock_guard<std::mutex> init_lock(r.init_mutex);
    if (r.use_count.load(std::memory_order_acquire) == 0) {
      // An unbalanced deinit would wrap the count and leave the process
      // believing a loop is registered on no thread: every later init would
      // fail. Refuse it instead.
      veva_log::error(detail::kLogTarget, "RunLoop::deinit without a matching RunLoop::init (ignored)");
      return;
    }
    std::uint64_t before = r.use_count.fetch_sub(1, std::memory_order_acq_rel);
    if (before == 1) {
      if (r.current_loop) aborted_bodies = r.current_loop->shut_down_and_abort_tasks();
      {
        std::lock_guard<std::mutex> lock(r.gui_thread_mutex);
        r.gui_thread.reset();
      }
      released_loop = std::move(r.current_loop);
      r.current_loop.reset();
      std::optional<RunLoopSender> sender;
      {
        std::lock_guard<std::mutex> lock(r.sender_mutex);
        sender = std::move(r.gui_sender);
        r.gui_sender.reset();
      }
    }
  }
  aborted_bodies.clear();
  released_loop.reset();
}

Result<std::shared_ptr<RunLoop>> RunLoop::current() {
  Registry& r = Registry::get();
  std::thread::id self = std::this_thread::get_id();
  std::lock_guard<std::mutex> lock(r.gui_thread_mutex);
  if (!r.gui_thread) return RunLoopError::NotInitialized;
  if (*r.gui_thread != self) return RunLoopError::WrongThread;
  // Only the GUI thread gets here, and it is the thread that writes the slot.
  if (!r.current_loop || r.current_loop->is_shut_down()) return RunLoopError::NotInitialized;
  return r.current_loop;
}

bool RunLoop::is_gui_thread() {
  Registry& r = Registry::get();
  std::lock_guard<std::mutex> lock(r.gui_thread_mutex);
  return r.gui_thread && *r.gui_thread == std::this_thread::get_id();
}

std::optional<RunLoopSender> RunLoop::gui_sender() {
  Registry& r = Registry::get();
  std::lock_guard<std::mutex> lock(r.sender_mutex);
  return r.gui_sender;
}

}  // namespace pellamy_run_loop
