// The product behind the entry until the plug-in core lands: it lists the one
// plug-in, sets logging up on the first creation as the core will, and does
// not build a core yet.
#include "tarrow_plugin/entry.hpp"
#include "veva_log/file_logger.hpp"

namespace tarrow_plugin {

namespace {

class TarrowProduct final : public veva_clap_adapter::EntryProduct, public veva_clap_adapter::PluginList {
 public:
  veva_clap_adapter::Status init(std::optional<std::string_view>) override { return veva_clap_adapter::success(); }
  void deinit() override {}
  void attach_main_thread_hook() override {}
  void detach_main_thread_hook() override {}
  const veva_clap_adapter::PluginList* plugin_list() const override { return this; }

  std::uint32_t count() const override { return 1; }
  std::optional<veva_clap_adapter::PluginDescriptor> descriptor(std::uint32_t index) const override {
    if (index != 0) return std::nullopt;
    return plugin_descriptor();
  }
  std::unique_ptr<veva_clap_adapter::PluginCore> create(std::string_view,
                                                        veva_clap_adapter::CreationBundle) const override {
    veva_log::init_logging("Quillon Tarrow");
    return nullptr;
  }
};

}  // namespace

veva_clap_adapter::EntryState& entry_state() {
  static TarrowProduct product;
  static veva_clap_adapter::EntryState state(product);
  return state;
}

}  // namespace tarrow_plugin
