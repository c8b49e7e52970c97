/*
 * Gives a webview handle that runs every native call on the GUI thread that owns the view. Each
 * WebView copy holds a weak reference to a shared WebViewCell and a sender for the GUI run loop.
 * Calls made on that thread run at once; calls from other threads are posted. Scripts are not
 * evaluated one by one: they are queued in the cell, and the first one queued posts a flush that
 * sends the whole batch in one evaluation. A script bound to a document number is dropped, along
 * with its channel data, once document_started has moved the cell past that document.
 */
#include "rir/webview.hpp"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "pellamy_run_loop/run_loop.hpp"
#include "rir/channel_data.hpp"
#include "veva_log/log.hpp"

namespace rir {

namespace detail {
// Logs, writes the same text to stderr and aborts, so it never returns to the caller.
void fatal(const std::string& message) {
  veva_log::error("rir::webview", message);
  // The log may be a file nobody is watching; the process is about to stop.
  std::fprintf(stderr, "%s\n", message.c_str());
  std::abort();
}
}  // namespace detail

// The constructing thread becomes the owner, and native() and the destructor abort on any other
// thread.
WebViewCell::WebViewCell(std::unique_ptr<NativeView> native)
    : owner_(std::this_thread::get_id()), native_(std::move(native)) {}

WebViewCell::~WebViewCell() {
  // The check comes before the flush, so the native view is never reached from a foreign thread.
  if (std::this_thread::get_id() != owner_) detail::fatal("rir WebView released off the thread that owns it");
  // What was sent before the view went (the end markers of a closing
  // editor's channels) still reaches the page, as it would have unqueued.
  flush_scripts();
}

NativeView& WebViewCell::native() {
  if (std::this_thread::get_id() != owner_) detail::fatal("rir WebView used off the thread that owns it");
  return *native_;
}

namespace {

// An empty HostResult means success. The text is formatted only when error logging is enabled.
void log_failure(const char* log_name, const HostResult& failure) {
  if (failure && veva_log::enabled(veva_log::Level::Error, "rir::webview")) {
    veva_log::error("rir::webview", fmt::format("rir WebView {} failed: {}", log_name, *failure));
  }
}

// Frees the channel data held for a script that will never run, so the store does not keep it.
void drop(const WebViewCell::QueuedScript& queued) {
  if (queued.data_id) ChannelDataStore::instance().remove(*queued.data_id);
}

}  // namespace

// True only when the script lands in an empty queue, and that caller must arrange the flush. For
// example, with three scripts queued before a flush, only the first returns true and only one
// flush is posted.
bool WebViewCell::queue_script(QueuedScript script) {
  queued_.push_back(std::move(script));
  return queued_.size() == 1;
}

// The queue is swapped out before evaluating, so a script queued during the native call goes into
// a fresh queue, gets true from queue_script and is flushed on a later pass.
void WebViewCell::flush_scripts() {
  if (queued_.empty()) return;
  std::vector<QueuedScript> queued;
  queued.swap(queued_);
  std::vector<PageScript> scripts;
  scripts.reserve(queued.size());
  bool bound = false;
  for (auto& item : queued) {
    // Unbound scripts always pass. A bound script whose document is no longer current is dropped
    // here.
    if (item.document && *item.document != document_) {
      drop(item);
    } else {
      // Marks the scripts the native side must guard with the document token.
      item.script.bound = item.document.has_value();
      bound = bound || item.script.bound;
      scripts.push_back(std::move(item.script));
    }
  }
  // Every script was stale, so there is nothing to evaluate.
  if (scripts.empty()) return;
  NativeView& view = native();
  enter();
  // One unguarded script goes as it is; anything else as one evaluation.
  const std::string_view token = bound ? std::string_view(document_token_) : std::string_view();
  // For example, a single unbound script goes through evaluate_script as standalone(). Two unbound
  // scripts are joined with an empty token, and any bound script makes the batch carry
  // document_token_.
  HostResult failure = scripts.size() == 1 && token.empty() ? view.evaluate_script(scripts.front().standalone())
                                                            : view.evaluate_scripts(scripts, token);
  leave();
  log_failure("evaluate_script", failure);
}

// Must be called on the GUI thread. On failure the native view is released on this thread before
// returning.
std::variant<WebViewOwner, RirError> WebView::create(std::unique_ptr<NativeView> native) {
  if (!pellamy_run_loop::RunLoop::is_gui_thread()) {
    native.reset();
    return RirError::run_loop_not_initialized();
  }
  auto cell = std::make_shared<WebViewCell>(std::move(native));
  auto sender = pellamy_run_loop::RunLoop::gui_sender();
  if (!sender) {
    cell.reset();
    return RirError::run_loop_not_initialized();
  }
  return WebViewOwner(std::move(cell), *sender);
}

namespace {

// The native step, on the GUI thread.
template <class Native>
void run_native(const std::weak_ptr<WebViewCell>& weak, const char* log_name, Native& native) {
  // If the cell is already gone, the step is skipped without a status.
  std::shared_ptr<WebViewCell> cell = weak.lock();
  if (!cell) return;
  NativeView& view = cell->native();
  cell->enter();
  HostResult failure = native(view);
  cell->leave();
  log_failure(log_name, failure);
  // The strong reference goes here, on the GUI thread, as the last one may.
  cell.reset();
}

// Queues a script on the GUI thread and arranges the flush at the start of
// the loop's next pass. False when the view, or the document the script is
// bound to, is gone; the script is then dropped.
bool queue_native(const std::weak_ptr<WebViewCell>& weak, const pellamy_run_loop::RunLoopSender& sender,
                  WebViewCell::QueuedScript script) {
  std::shared_ptr<WebViewCell> cell = weak.lock();
  // The document is checked again because a document may have started between posting and running.
  if (!cell || (script.document && *script.document != cell->document())) {
    drop(script);
    return false;
  }
  // Only the call that filled an empty queue posts a flush, and the flush holds only a weak
  // reference.
  if (cell->queue_script(std::move(script))) {
    const bool posted = sender.post([weak] {
      if (std::shared_ptr<WebViewCell> held = weak.lock()) held->flush_scripts();
    });
    // A loop that is shutting down runs nothing more: evaluate now, as an
    // unqueued script would have been.
    if (!posted) cell->flush_scripts();
  }
  return true;
}

}  // namespace

template <class Native>
RirStatus WebView::run(const char* log_name, Native native) const {
  // This is only an early exit: run_native locks the weak reference again and skips the step if
  // the view has gone meanwhile.
  if (view_.expired()) return RirError::closed();
  // On the owning thread the step runs at once, and a native failure is only logged, never
  // returned.
  if (sender_.is_same_thread()) {
    run_native(view_, log_name, native);
    return std::nullopt;
  }
  // The posted task captures the weak reference, so a pending task does not keep the view alive.
  const bool posted = sender_.post([weak = view_, log_name, native = std::move(native)]() mutable {
    run_native(weak, log_name, native);
  });
  if (!posted) return RirError::run_loop_not_initialized();
  return std::nullopt;
}

RirStatus WebView::queue(PageScript script, std::optional<std::uint32_t> data_id) const {
  // The handle's document_, set by for_current_document, travels with the script.
  WebViewCell::QueuedScript queued{std::move(script), data_id, document_};
  if (view_.expired()) {
    // The channel data is dropped even when the view is closed.
    drop(queued);
    return RirError::closed();
  }
  if (sender_.is_same_thread()) {
    // Only on the owning thread can a stale document be reported as closed. A posted
    // queue_native's result is discarded.
    if (!queue_native(view_, sender_, std::move(queued))) return RirError::closed();
    return std::nullopt;
  }
  const bool posted = sender_.post([weak = view_, sender = sender_, queued = std::move(queued)]() mutable {
    (void)queue_native(weak, sender, std::move(queued));
  });
  if (!posted) return RirError::run_loop_not_initialized();
  return std::nullopt;
}

bool WebView::reaches_page() const {
  std::shared_ptr<WebViewCell> cell = view_.lock();
  if (!cell) return false;
  // Off the owning thread native() would abort, so the answer is true for as long as the cell
  // lives.
  return !sender_.is_same_thread() || cell->native().connected();
}

bool WebView::reaches_browser() const {
  std::shared_ptr<WebViewCell> cell = view_.lock();
  if (!cell) return false;
  return !sender_.is_same_thread() || cell->native().browser_connected();
}

bool WebView::awaiting_page() const {
  // Off the owning thread this always reports false.
  if (!sender_.is_same_thread()) return false;
  std::shared_ptr<WebViewCell> cell = view_.lock();
  return cell && (cell->has_queued_scripts() || cell->native().awaiting_script());
}

// Returns a copy bound to the cell's current document. Off the owning thread, or once the view is
// gone, the copy keeps this handle's binding.
WebView WebView::for_current_document() const {
  WebView bound = *this;
  if (!sender_.is_same_thread()) return bound;
  if (std::shared_ptr<WebViewCell> cell = view_.lock()) bound.document_ = cell->document();
  return bound;
}

void WebView::document_started(std::string token) const {
  if (!sender_.is_same_thread()) detail::fatal("rir WebView document started off the thread that owns it");
  if (std::shared_ptr<WebViewCell> cell = view_.lock()) {
    // Bumping the counter makes every script bound to an earlier document stale, whether queued or
    // sent later through an old bound handle.
    ++cell->document_;
    cell->document_token_ = std::move(token);
  }
}

RirStatus WebView::set_bounds(const Rect& rect) const {
  // The lambdas capture their arguments by value, so posted copies do not refer to the caller's
  // stack.
  return run("set_bounds", [rect](NativeView& v) { return v.set_bounds(rect); });
}

RirStatus WebView::set_visible(bool visible) const {
  return run("set_visible", [visible](NativeView& v) { return v.set_visible(visible); });
}

RirStatus WebView::focus_parent() const {
  return run("focus_parent", [](NativeView& v) { return v.focus_parent(); });
}

RirStatus WebView::evaluate_script(std::string script) const {
  // Binds to the handle's document, if any, like every call that goes through queue.
  return queue(PageScript{std::move(script), std::nullopt}, std::nullopt);
}

RirStatus WebView::evaluate_fetch_script(std::string script, std::uint32_t data_id) const {
  // If the script is dropped, data_id is removed from the channel data store.
  return queue(PageScript{std::move(script), std::nullopt}, data_id);
}

RirStatus WebView::deliver(std::uint32_t channel, std::string envelope) const {
  return queue(PageScript::delivery(channel, std::move(envelope)), std::nullopt);
}

}  // namespace rir
