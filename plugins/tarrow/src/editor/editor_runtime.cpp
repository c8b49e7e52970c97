#include "tarrow_plugin/editor/editor_runtime.hpp"

#include <utility>
#include <vector>

#include <fmt/format.h>

#include "tarrow_plugin/editor/page_notify.hpp"
#include "veva_log/log.hpp"

namespace tarrow_plugin {
namespace {

namespace vca = veva_clap_adapter;
namespace vrg = veva_rir_gui;

constexpr std::string_view kTarget = "tarrow_plugin::gui::runtime";

void debug(std::string_view message) { veva_log::debug(kTarget, message); }

// Ends the gestures the page left open, for a page that is gone without
// sending their ends; the ids for the log, empty when none were open.
std::vector<std::uint32_t> end_open_gestures(OpenGestures& gestures, vca::ParameterEdits* edits) {
  if (gestures.empty() || !edits) return {};
  std::vector<std::uint32_t> open = gestures.take();
  for (std::uint32_t id : open) edits->end_gesture(id);
  return open;
}

}  // namespace

vca::Result<std::unique_ptr<vrg::GuiRuntime>> PluginGuiRuntime::create(
    EditorRuntimeContext context, const std::shared_ptr<pellamy_run_loop::RunLoop>& loop, vca::GuiConfig config,
    std::uint32_t width, std::uint32_t height, vca::ParentWindow parent) {
  if (config.is_floating) {
    veva_log::warn(kTarget, "rejecting floating GUI configuration");
    return vca::PluginError::message("unsupported GUI configuration");
  }
  if (veva_log::enabled(veva_log::Level::Debug, kTarget)) {
    debug(fmt::format("creating GUI runtime: width={}, height={}, configuration={}", width, height,
                      vca::gui_config_debug(config)));
  }

  auto registry = rir::CommandRegistry::create();
  const bool unscaled_sizes = context.size_state && context.size_state->unscaled_sizes();

  std::unique_ptr<PluginGuiRuntime> runtime(new PluginGuiRuntime());
  runtime->subscriptions_ = context.commands.subscriptions;
  runtime->parameter_edits_ = context.commands.parameter_edits;
  runtime->open_gestures_ = std::make_shared<OpenGestures>();
  context.commands.open_gestures = runtime->open_gestures_;
  const std::shared_ptr<ParamStore> store = context.commands.param_store;
  register_frontend_commands(registry, std::move(context.commands));
  // A reloaded page is a new page: the old one's channels would otherwise
  // keep receiving (into ids the new page hands out again), and a drag it
  // left open would never end.
  registry->set_document_start_handler(
      [subscriptions = runtime->subscriptions_, gestures = runtime->open_gestures_, edits = runtime->parameter_edits_] {
        const std::vector<std::uint32_t> ended = end_open_gestures(*gestures, edits.get());
        const std::size_t subscribed = subscriptions->size();
        subscriptions->clear();
        if ((subscribed > 0 || !ended.empty()) && veva_log::enabled(veva_log::Level::Debug, kTarget)) {
          debug(fmt::format("page started a new document: cleared {} subscriptions, ended gestures: ids={}",
                            subscribed, fmt::join(ended, ",")));
        }
      });

  vrg::WebViewSessionConfig session_config;
  session_config.frontend = vrg::ZipArchiveFrontend{"rir-plugin", "rir-plugin://localhost/", context.archive};
  session_config.parent = parent.handle;
  session_config.plugin_id = context.plugin_id;
  session_config.width = width;
  session_config.height = height;
  session_config.min_width = kEditorMinWidth;
  session_config.min_height = kEditorMinHeight;
  session_config.max_width = kEditorMaxWidth;
  session_config.max_height = kEditorMaxHeight;
  session_config.unscaled_sizes = unscaled_sizes;
  session_config.devtools = false;
  session_config.size_state = context.size_state;
  session_config.web_context_opener = std::move(context.web_context_opener);
  session_config.data_directory_override = std::move(context.data_directory_override);
  auto session = vrg::create_webview_session(session_config, std::move(registry));
  if (!session.ok()) {
    // Nothing was started: the registry and its handlers go with `runtime`,
    // which is released before anything could have been subscribed.
    runtime->subscriptions_.reset();
    return session.error();
  }
  runtime->session_ = std::move(session.value());

  runtime->store_ = store;
  // The timer is the runtime's and stops before the runtime goes.
  runtime->poll_timer_ =
      pellamy_run_loop::RunLoopTimer::create(kParameterPollInterval, [raw = runtime.get()] { raw->poll(); });
  runtime->loop_ = loop;
  runtime->poll_timer_->start(loop);
  debug("creating GUI runtime: completed");
  return std::unique_ptr<vrg::GuiRuntime>(std::move(runtime));
}

PluginGuiRuntime::~PluginGuiRuntime() {
  if (!session_) return;  // creation failed before there was anything to end
  debug("dropping GUI runtime");
  poll_timer_->stop();
  debug("dropping GUI runtime: timer stopped");
  // A page closed in the middle of a drag never sends its end; the host must
  // not be left with a parameter held in a gesture.
  if (const auto open = end_open_gestures(*open_gestures_, parameter_edits_.get()); !open.empty()) {
    debug(fmt::format("dropping GUI runtime: ended open gestures: ids={}", fmt::join(open, ",")));
  }
  subscriptions_->clear();
  debug("dropping GUI runtime: subscriptions cleared");
  subscriptions_.reset();
  // The webview closes and with it the command table and its handlers.
  session_.reset();
  // A firing still queued finds the timer gone and does nothing.
  poll_timer_.reset();
}

void PluginGuiRuntime::poll() {
  if (!session_->page_connected()) {
    // Every tick would fail the same way: the editor stays as it is until
    // the host closes it, and a new editor gets a new page (and a new
    // browser, when the browser went).
    poll_timer_->stop();
    if (!page_lost_reported_) {
      page_lost_reported_ = true;
      veva_log::error(kTarget, session_->browser_connected()
                                   ? "stopping parameter poll: the editor page has gone"
                                   : "stopping parameter poll: the editor page's browser has gone");
    }
    return;
  }
  // A page still working through the last values gets no new ones until it
  // answers: the values are current whenever it takes them, and no queue
  // builds up behind a page slower than the poll.
  if (session_->awaiting_page()) return;
  notify_all_params(*store_, *subscriptions_);
}

vca::Status PluginGuiRuntime::set_scale(double scale) { return session_->set_scale(scale); }

vca::Status PluginGuiRuntime::set_size(std::uint32_t width, std::uint32_t height) {
  return session_->set_size(width, height);
}

vca::Status PluginGuiRuntime::show() {
  debug("showing GUI runtime");
  if (vca::Status shown = session_->show(); !shown.ok()) return shown;
  poll_timer_->start(loop_);
  debug("showing GUI runtime completed");
  return vca::success();
}

vca::Status PluginGuiRuntime::hide() {
  debug("hiding GUI runtime");
  // Stopped before the view is touched, and stopped whatever hiding gives.
  poll_timer_->stop();
  if (vca::Status hidden = session_->hide(); !hidden.ok()) return hidden;
  debug("hiding GUI runtime completed");
  return vca::success();
}

namespace {

class EditorRuntimeFactory final : public vrg::RuntimeFactory {
 public:
  explicit EditorRuntimeFactory(EditorRuntimeContext context) : context_(std::move(context)) {}

  vca::Result<std::unique_ptr<vrg::GuiRuntime>> create(const std::shared_ptr<pellamy_run_loop::RunLoop>& loop,
                                                      bool is_floating, vca::GuiApi api, std::uint32_t width,
                                                      std::uint32_t height, vrg::RuntimeParent parent) const override {
    return PluginGuiRuntime::create(context_, loop, vca::GuiConfig{api, is_floating}, width, height, parent);
  }

 private:
  EditorRuntimeContext context_;
};

}  // namespace

std::shared_ptr<const vrg::RuntimeFactory> make_editor_runtime_factory(EditorRuntimeContext context) {
  return std::make_shared<EditorRuntimeFactory>(std::move(context));
}

}  // namespace tarrow_plugin
