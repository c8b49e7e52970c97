#include "rir/webview.hpp"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "pellamy_run_loop/run_loop.hpp"
#include "rir/channel_data.hpp"
#include "veva_log/log.hpp"

namespace rir {

namespace detail {
void fatal(const std::string& message) {
  veva_log::error("rir::webview", message);
  // The log may be a file nobody is watching; the process is about to stop.
  std::fprintf(stderr, "%s\n", message.c_str());
  std::abort();
}
}  // namespace detail

WebViewCell::WebViewCell(std::unique_ptr<NativeView> native)
    : owner_(std::this_thread::get_id()), native_(std::move(native)) {}

WebViewCell::~WebViewCell() {
  if (std::this_thread::get_id() != owner_) detail::fatal("rir WebView released off the thread that owns it");
}

NativeView& WebViewCell::native() {
  if (std::this_thread::get_id() != owner_) detail::fatal("rir WebView used off the thread that owns it");
  return *native_;
}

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

constexpr std::optional<std::uint32_t> kNoData = std::nullopt;
constexpr std::optional<std::uint64_t> kAnyDocument = std::nullopt;

// The native step, on the GUI thread. False when the view, or the document
// the call was bound to, is gone; the call then did nothing.
template <class Native>
bool run_native(const std::weak_ptr<WebViewCell>& weak, const char* log_name, Native& native,
                std::optional<std::uint32_t> data_id_to_drop, std::optional<std::uint64_t> document) {
  std::shared_ptr<WebViewCell> cell = weak.lock();
  if (!cell || (document && *document != cell->document())) {
    if (data_id_to_drop) ChannelDataStore::instance().remove(*data_id_to_drop);
    return false;
  }
  NativeView& view = cell->native();
  cell->enter();
  HostResult failure = native(view);
  cell->leave();
  if (failure && veva_log::enabled(veva_log::Level::Error, "rir::webview")) {
    veva_log::error("rir::webview", fmt::format("rir WebView {} failed: {}", log_name, *failure));
  }
  // The strong reference goes here, on the GUI thread, as the last one may.
  cell.reset();
  return true;
}

}  // namespace

template <class Native>
RirStatus WebView::run(const char* log_name, Native native, std::optional<std::uint32_t> data_id_to_drop,
                       std::optional<std::uint64_t> document) const {
  if (view_.expired()) {
    if (data_id_to_drop) ChannelDataStore::instance().remove(*data_id_to_drop);
    return RirError::closed();
  }
  if (sender_.is_same_thread()) {
    if (!run_native(view_, log_name, native, data_id_to_drop, document)) return RirError::closed();
    return std::nullopt;
  }
  const bool posted =
      sender_.post([weak = view_, log_name, native = std::move(native), data_id_to_drop, document]() mutable {
        (void)run_native(weak, log_name, native, data_id_to_drop, document);
      });
  if (!posted) return RirError::run_loop_not_initialized();
  return std::nullopt;
}

WebView WebView::for_current_document() const {
  WebView bound = *this;
  if (!sender_.is_same_thread()) return bound;
  if (std::shared_ptr<WebViewCell> cell = view_.lock()) bound.document_ = cell->document();
  return bound;
}

void WebView::document_started() const {
  if (!sender_.is_same_thread()) detail::fatal("rir WebView document started off the thread that owns it");
  if (std::shared_ptr<WebViewCell> cell = view_.lock()) ++cell->document_;
}

RirStatus WebView::set_bounds(const Rect& rect) const {
  return run("set_bounds", [rect](NativeView& v) { return v.set_bounds(rect); }, kNoData, kAnyDocument);
}

RirStatus WebView::set_visible(bool visible) const {
  return run("set_visible", [visible](NativeView& v) { return v.set_visible(visible); }, kNoData, kAnyDocument);
}

RirStatus WebView::focus_parent() const {
  return run("focus_parent", [](NativeView& v) { return v.focus_parent(); }, kNoData, kAnyDocument);
}

RirStatus WebView::evaluate_script(std::string script) const {
  return run("evaluate_script", [script = std::move(script)](NativeView& v) { return v.evaluate_script(script); },
             kNoData, document_);
}

RirStatus WebView::evaluate_fetch_script(std::string script, std::uint32_t data_id) const {
  return run("evaluate_script", [script = std::move(script)](NativeView& v) { return v.evaluate_script(script); },
             data_id, document_);
}

}  // namespace rir
