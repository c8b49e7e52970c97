#pragma once

// The built view and the handles through which the rest of the system
// reaches it. The native view belongs to the GUI thread: operations called
// there run at once, operations called elsewhere are posted there and
// reported as done once posted. Native failures are logged, not returned.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "pellamy_run_loop/sender.hpp"
#include "rir/error.hpp"
#include "rir/webview_host.hpp"

namespace rir {

// One per built view. Touching the native view, or releasing the last strong
// reference, on any thread but the owner's stops the process.
//
// Scripts are not evaluated one by one: those queued during one pass of the
// GUI thread's loop go to the page as one evaluation at the start of the
// next pass, in the order they were queued (a poll tick makes 170 of them,
// and each evaluation is a round trip to the page's process). Scripts still
// queued when the view goes are evaluated just before it does.
class WebViewCell {
 public:
  explicit WebViewCell(std::unique_ptr<NativeView> native);
  ~WebViewCell();
  WebViewCell(const WebViewCell&) = delete;
  WebViewCell& operator=(const WebViewCell&) = delete;

  NativeView& native();
  std::int64_t use_count() const { return use_count_.load(std::memory_order_relaxed); }
  void enter() { use_count_.fetch_add(1, std::memory_order_relaxed); }
  void leave() { use_count_.fetch_sub(1, std::memory_order_relaxed); }

  // Which document the page shows: counts up each time the page starts a new
  // one (a load, a reload, a navigation). Owner's thread only.
  std::uint64_t document() const { return document_; }

  struct QueuedScript {
    PageScript script;
    // Channel data that the script fetches; removed when the script is dropped.
    std::optional<std::uint32_t> data_id;
    // The document the script is bound to, if any.
    std::optional<std::uint64_t> document;
  };
  // Queues a script for the next evaluation; true when a flush must be
  // arranged (the queue was empty). Owner's thread only.
  bool queue_script(QueuedScript script);
  // Evaluates what is queued, as one evaluation: scripts bound to a document
  // the page has left are dropped. Owner's thread only.
  void flush_scripts();
  bool has_queued_scripts() const { return !queued_.empty(); }

 private:
  friend class WebView;
  std::thread::id owner_;
  std::atomic<std::int64_t> use_count_{0};
  std::uint64_t document_ = 0;
  // The page's name for its current document, if it gave one.
  std::string document_token_;
  std::vector<QueuedScript> queued_;
  std::unique_ptr<NativeView> native_;
};

class WebViewOwner;

// A cheap, copyable, non-owning handle, usable from any thread.
class WebView {
 public:
  // Wraps a freshly built native view. Off the GUI thread, or without a GUI
  // sender, the native view is destroyed and RunLoopNotInitialized returned.
  static std::variant<WebViewOwner, RirError> create(std::unique_ptr<NativeView> native);

  RirStatus set_bounds(const Rect& rect) const;
  RirStatus set_visible(bool visible) const;
  RirStatus focus_parent() const;
  RirStatus evaluate_script(std::string script) const;
  // For channel data: whenever the view turns out to be gone, the stored
  // payload `data_id` is removed.
  RirStatus evaluate_fetch_script(std::string script, std::uint32_t data_id) const;
  // Hands `envelope` (JSON) to the page callback of channel `channel`, as
  // "window.__RIR_INTERNALS__.runCallback(<channel>, <envelope>)" would.
  RirStatus deliver(std::uint32_t channel, std::string envelope) const;

  // Whether the view still exists (it may go at any moment afterwards).
  bool is_alive() const { return !view_.expired(); }

  // Whether the view still exists and can reach its page: false too once the
  // browser behind it has gone for good. Asked off the GUI thread, where
  // the native view cannot be, it says whether the view exists.
  bool reaches_page() const;
  // Whether the browser behind the view is still there: a page given up
  // alone leaves it. Off the GUI thread, as reaches_page.
  bool reaches_browser() const;
  // Whether the page still owes an answer to a script sent to it, or
  // scripts wait to be sent. GUI thread; elsewhere false.
  bool awaiting_page() const;

  // A copy whose scripts reach only the document the page shows now. Ids the
  // page hands out (command callbacks, channels) mean something only in the
  // document that made them, and a new document counts them from 0 again: a
  // reply or channel message for the old one would land on whatever the new
  // one registered under the same id. Once the page has started another
  // document, the copy's scripts are dropped as if the view were closed.
  // GUI thread; elsewhere, or on a closed view, the copy is not bound.
  WebView for_current_document() const;

  // Records that the page started a new document, named `token` by the page
  // (may be empty): scripts of copies bound to an earlier one are dropped
  // from now on, and those bound to this one are sent so that they run only
  // while the page shows it (a reload may already be under way when they
  // reach it). GUI thread.
  void document_started(std::string token = {}) const;

 private:
  friend class WebViewOwner;
  WebView(std::weak_ptr<WebViewCell> view, pellamy_run_loop::RunLoopSender sender)
      : view_(std::move(view)), sender_(std::move(sender)) {}

  template <class Native>
  RirStatus run(const char* log_name, Native native) const;
  RirStatus queue(PageScript script, std::optional<std::uint32_t> data_id) const;

  std::weak_ptr<WebViewCell> view_;
  pellamy_run_loop::RunLoopSender sender_;
  // The document this copy's scripts are bound to, if any.
  std::optional<std::uint64_t> document_;
};

// The one owning reference; release it on the GUI thread.
class WebViewOwner {
 public:
  WebViewOwner(std::shared_ptr<WebViewCell> view, pellamy_run_loop::RunLoopSender sender)
      : view_(std::move(view)), sender_(std::move(sender)) {}
  WebViewOwner(WebViewOwner&&) noexcept = default;
  WebViewOwner& operator=(WebViewOwner&&) noexcept = default;

  WebView handle() const { return WebView(view_, sender_); }
  // Destroys the view now (GUI thread).
  void reset() { view_.reset(); }

 private:
  std::shared_ptr<WebViewCell> view_;
  pellamy_run_loop::RunLoopSender sender_;
};

namespace detail {
// Logs and stops the process: a programming error that must not go on.
[[noreturn]] void fatal(const std::string& message);
}  // namespace detail

}  // namespace rir
