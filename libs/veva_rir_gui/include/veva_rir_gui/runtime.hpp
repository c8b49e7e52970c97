#pragma once

// The editor runtimes of every instance in the process, kept on the one GUI
// thread. The controller holds only a RuntimeHandle (a number); the runtime
// itself sits in a map that belongs to the GUI thread, beside the GUI-thread
// lease taken for it. Operations from other threads block until the GUI
// thread has run them, except the posted size update.

#include <cstdint>
#include <functional>
#include <memory>

#include "pellamy_run_loop/run_loop.hpp"
#include "veva_clap_adapter/ext/gui.hpp"
#include "veva_clap_adapter/result.hpp"

namespace veva_rir_gui {

using veva_clap_adapter::GuiApi;
using veva_clap_adapter::GuiConfig;
using veva_clap_adapter::PluginError;
using veva_clap_adapter::Result;
using veva_clap_adapter::Status;

// The host window a runtime is built in: its kind and a handle that the
// controller has checked (Cocoa and Win32 non-zero, X11 non-zero and below
// 2^32). The webview takes `handle` as its parent.
using RuntimeParent = veva_clap_adapter::ParentWindow;

// A live editor. Created, used and dropped on the GUI thread only; dropping
// it ends the editor.
class GuiRuntime {
 public:
  virtual ~GuiRuntime() = default;
  virtual Status set_scale(double scale) = 0;
  virtual Status set_size(std::uint32_t width, std::uint32_t height) = 0;
  virtual Status show() = 0;
  virtual Status hide() = 0;
};

// Builds editor runtimes; supplied by the plug-in core and shared by every
// editor of its instance. Called on the GUI thread, once per editor, with the
// current run loop. It gets no scale: the caller sets it right afterwards.
class RuntimeFactory {
 public:
  virtual ~RuntimeFactory() = default;
  virtual Result<std::unique_ptr<GuiRuntime>> create(const std::shared_ptr<pellamy_run_loop::RunLoop>& loop,
                                                     bool is_floating, GuiApi api, std::uint32_t width,
                                                     std::uint32_t height, RuntimeParent parent) const = 0;
};

using RuntimeFactoryFunction = std::function<Result<std::unique_ptr<GuiRuntime>>(
    const std::shared_ptr<pellamy_run_loop::RunLoop>& loop, bool is_floating, GuiApi api, std::uint32_t width,
    std::uint32_t height, RuntimeParent parent)>;

// A factory from a callable (which must be safe to call from the GUI thread
// while other threads hold the factory).
std::shared_ptr<const RuntimeFactory> make_runtime_factory(RuntimeFactoryFunction function);

// A runtime's number: process-wide, from 1, never reused.
using RuntimeHandle = std::uint64_t;

// GUI thread only: takes a lease, calls the factory and keeps the runtime
// with its lease under a fresh id. The lease's or the factory's error
// otherwise (no id is used up).
Result<RuntimeHandle> runtime_create(RuntimeParent parent, const RuntimeFactory& factory, GuiConfig config,
                                     std::uint32_t width, std::uint32_t height,
                                     const std::shared_ptr<pellamy_run_loop::RunLoop>& loop);

// Any thread. Removes and drops the runtime (then its lease) when it exists.
void runtime_destroy(RuntimeHandle id);

// Any thread; block until the GUI thread has run them. InvalidState for an
// id that does not exist or when the GUI thread cannot be reached.
Status runtime_set_scale(RuntimeHandle id, double scale);
Status runtime_set_size(RuntimeHandle id, std::uint32_t width, std::uint32_t height);
Status runtime_show(RuntimeHandle id);
Status runtime_hide(RuntimeHandle id);

// Any thread; posts the size update and returns. InvalidState when it cannot
// be posted.
Status runtime_post_set_size(RuntimeHandle id, std::uint32_t width, std::uint32_t height);

// How many runtimes the calling thread's map holds (the GUI thread's is the
// only one ever filled).
std::size_t runtime_count_on_this_thread();

}  // namespace veva_rir_gui
