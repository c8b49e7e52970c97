// The product behind the library's entry: one plug-in, whose cores are built
// by create_plugin_core.
#include "tarrow_plugin/entry.hpp"
#include "tarrow_plugin/plugin_core.hpp"

namespace tarrow_plugin {

namespace {

// Serves as both the entry product and its own plug-in list, so plugin_list hands back this same
// object; init, deinit and the main-thread hooks keep no state and only init reports anything,
// always success.
class TarrowProduct final : public veva_clap_adapter::EntryProduct, public veva_clap_adapter::PluginList {
 public:
  veva_clap_adapter::Status init(std::optional<std::string_view>) override { return veva_clap_adapter::success(); }
  void deinit() override {}
  void attach_main_thread_hook() override {}
  void detach_main_thread_hook() override {}
  const veva_clap_adapter::PluginList* plugin_list() const override { return this; }

  std::uint32_t count() const override { return 1; }
  // Only index 0 names a plug-in, matching count; any other index yields no descriptor.
  std::optional<veva_clap_adapter::PluginDescriptor> descriptor(std::uint32_t index) const override {
    if (index != 0) return std::nullopt;
    return plugin_descriptor();
  }
  std::unique_ptr<veva_clap_adapter::PluginCore> create(std::string_view plugin_id,
                                                        veva_clap_adapter::CreationBundle bundle) const override {
    return create_plugin_core(plugin_id, std::move(bundle));
  }
};

}  // namespace

// Function-local statics build the product once, on the first call, and the state is constructed
// from it after it exists; later calls return that same state.
veva_clap_adapter::EntryState& entry_state() {
  static TarrowProduct product;
  static veva_clap_adapter::EntryState state(product);
  return state;
}

}  // namespace tarrow_plugin
