/*
 * Builds a factory for a minimal editor. Each runtime it creates is a webview session that serves
 * the page from a zip archive and registers only the resize and cursor commands. The runtime
 * forwards scale, size, show and hide straight to that session. The size limits and the
 * unscaled-size flag come from the shared size state in the handles.
 */
#include "tarrow_plugin/basic_editor_runtime.hpp"

#include "tarrow_plugin/entry.hpp"
#include "veva_rir_gui/session.hpp"

namespace tarrow_plugin {

namespace vca = veva_clap_adapter;
namespace vrg = veva_rir_gui;

namespace {

// Owns its session, so destroying the runtime closes the webview.
class BasicEditorRuntime final : public vrg::GuiRuntime {
 public:
  explicit BasicEditorRuntime(std::unique_ptr<vrg::WebViewSession> session) : session_(std::move(session)) {}
  vca::Status set_scale(double scale) override { return session_->set_scale(scale); }
  vca::Status set_size(std::uint32_t width, std::uint32_t height) override { return session_->set_size(width, height); }
  vca::Status show() override { return session_->show(); }
  vca::Status hide() override { return session_->hide(); }

 private:
  std::unique_ptr<vrg::WebViewSession> session_;
};

}  // namespace

std::shared_ptr<const vrg::RuntimeFactory> make_basic_editor_runtime_factory(vrg::GuiSizeHandles handles,
                                                                            std::span<const std::uint8_t> archive) {
  // The lambda copies the span, not the bytes, so the archive it points at must stay valid for as
  // long as the factory can create runtimes.
  return vrg::make_runtime_factory(
      [handles, archive](const std::shared_ptr<pellamy_run_loop::RunLoop>&, bool is_floating, vrg::GuiApi,
                         std::uint32_t width, std::uint32_t height,
                         vrg::RuntimeParent parent) -> vca::Result<std::unique_ptr<vrg::GuiRuntime>> {
        // A floating window is refused before anything is created.
        if (is_floating) return vca::PluginError::message("unsupported GUI configuration");
        auto registry = rir::CommandRegistry::create();
        vrg::register_resize_commands(*registry, handles);
        vrg::register_cursor_command(*registry);
        const auto& limits = handles.size_state->limits();
        vrg::WebViewSessionConfig config;
        config.frontend = vrg::ZipArchiveFrontend{"rir-plugin", "rir-plugin://localhost/", archive};
        config.parent = parent.handle;
        config.plugin_id = std::string(plugin_descriptor().id);
        config.width = width;
        config.height = height;
        config.min_width = limits.min_width;
        config.min_height = limits.min_height;
        config.max_width = limits.max_width;
        config.max_height = limits.max_height;
        config.unscaled_sizes = handles.size_state->unscaled_sizes();
        config.size_state = handles.size_state;
        auto session = vrg::create_webview_session(config, std::move(registry));
        // A failed session creation returns its error in place of a runtime.
        if (!session) return session.error();
        return std::unique_ptr<vrg::GuiRuntime>(std::make_unique<BasicEditorRuntime>(std::move(session).value()));
      });
}

}  // namespace tarrow_plugin
