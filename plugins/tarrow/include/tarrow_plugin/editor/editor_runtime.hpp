#pragma once

// The plug-in's editor runtime: one per open editor, on the GUI thread. It
// owns the webview session that shows the page, the page's command table and
// the 33 ms poll that pushes every parameter value to the page's parameter
// subscribers while the editor is shown.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "pellamy_run_loop/run_loop.hpp"
#include "pellamy_run_loop/timer.hpp"
#include "tarrow_plugin/editor/frontend_commands.hpp"
#include "veva_rir_gui/runtime.hpp"
#include "veva_rir_gui/session.hpp"
#include "veva_rir_gui/size_state.hpp"

namespace tarrow_plugin {

// What the runtime factory captures from the instance; each runtime gets its
// own copy.
struct EditorRuntimeContext {
  FrontendCommandContext commands;
  std::string plugin_id;
  std::shared_ptr<veva_rir_gui::GuiSizeState> size_state;
  // The page's archive; the bytes live as long as the library.
  std::span<const std::uint8_t> archive;
  // Where the webview comes from and where its data folder goes; empty: the
  // GUI host's defaults (tests put the fake back end here).
  veva_rir_gui::WebContextOpener web_context_opener;
  std::optional<std::filesystem::path> data_directory_override;
};

inline constexpr std::uint32_t kEditorMinWidth = 1100;
inline constexpr std::uint32_t kEditorMinHeight = 720;
inline constexpr std::uint32_t kEditorMaxWidth = 2560;
inline constexpr std::uint32_t kEditorMaxHeight = 1600;
inline constexpr std::chrono::milliseconds kParameterPollInterval{33};

class PluginGuiRuntime final : public veva_rir_gui::GuiRuntime {
 public:
  // GUI thread. A floating configuration is refused with "unsupported GUI
  // configuration"; a session that cannot be built gives its error and
  // leaves nothing behind. The poll runs from creation on.
  static veva_clap_adapter::Result<std::unique_ptr<veva_rir_gui::GuiRuntime>> create(
      EditorRuntimeContext context, const std::shared_ptr<pellamy_run_loop::RunLoop>& loop,
      veva_clap_adapter::GuiConfig config, std::uint32_t width, std::uint32_t height,
      veva_clap_adapter::ParentWindow parent);

  // Stops the poll, ends the gestures the page left open, ends every page
  // subscription while the page still exists, then closes the page.
  ~PluginGuiRuntime() override;

  veva_clap_adapter::Status set_scale(double scale) override;
  veva_clap_adapter::Status set_size(std::uint32_t width, std::uint32_t height) override;
  veva_clap_adapter::Status show() override;
  veva_clap_adapter::Status hide() override;

  // For tests and benchmarks.
  bool polling() const { return poll_timer_ && poll_timer_->is_running(); }
  veva_rir_gui::WebViewSession& session() { return *session_; }

 private:
  PluginGuiRuntime() = default;
  // One poll tick: every parameter to the page's subscribers, nothing while
  // the page has not answered its last script, or, once the page cannot be
  // reached, the poll stops (said once in the log).
  void poll();

  std::shared_ptr<GuiSubscriptions> subscriptions_;
  std::unique_ptr<veva_rir_gui::WebViewSession> session_;
  std::shared_ptr<pellamy_run_loop::RunLoopTimer> poll_timer_;
  std::shared_ptr<pellamy_run_loop::RunLoop> loop_;
  std::shared_ptr<OpenGestures> open_gestures_;
  std::shared_ptr<veva_clap_adapter::ParameterEdits> parameter_edits_;
  std::shared_ptr<ParamStore> store_;
  bool page_lost_reported_ = false;
};

// The factory the core hands to the GUI host: every call copies the context
// and builds a runtime from the copy.
std::shared_ptr<const veva_rir_gui::RuntimeFactory> make_editor_runtime_factory(EditorRuntimeContext context);

}  // namespace tarrow_plugin
