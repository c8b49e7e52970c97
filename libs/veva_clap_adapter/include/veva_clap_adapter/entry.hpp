#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "clap_abi/entry.hpp"
#include "clap_abi/factory.hpp"
#include "clap_abi/info_factories.hpp"
#include "veva_clap_adapter/descriptor_record.hpp"
#include "veva_clap_adapter/entry_product.hpp"

namespace veva_clap_adapter {

class EntryState;

// The factory tables handed to hosts, each followed by a pointer back to the
// entry state so that a factory function finds its state from the pointer the
// host passes.
struct PluginFactoryTable {
  clap_abi::clap_plugin_factory table;
  EntryState* entry;
};
struct MainThreadHookTable {
  clap_abi::clap_plugin_factory_main_thread_hook table;
  EntryState* entry;
};
struct Auv2FactoryTable {
  clap_abi::clap_plugin_factory_as_auv2 table;
  EntryState* entry;
};
struct Vst3FactoryTable {
  clap_abi::clap_plugin_factory_as_vst3 table;
  EntryState* entry;
};
struct AaxFactoryTable {
  clap_abi::clap_plugin_factory_as_aax table;
  EntryState* entry;
};

// Built once on first demand, then read-only until the library is unloaded.
struct FactoryBlock {
  std::vector<std::unique_ptr<const PluginDescriptorRecord>> records;
  MainThreadHookTable main_thread_hook;
  PluginFactoryTable plugin_factory;
  Auv2FactoryTable auv2_factory;
  Vst3FactoryTable vst3_factory;
  AaxFactoryTable aax_factory;
  bool any_auv2 = false;
  bool any_vst3 = false;
  bool any_aax = false;
};

// The state behind the library's `clap_entry`: the product, the init count
// and the factory block. One static per library; never freed.
//
// init and deinit are serialised as a whole: a concurrent init does not
// report success before the product's own init has finished, and the last
// deinit stops the real-time log drain thread so that a host can unload the
// library.
class EntryState {
 public:
  explicit EntryState(EntryProduct& product) : product_(product) {}
  EntryState(const EntryState&) = delete;
  EntryState& operator=(const EntryState&) = delete;

  // The entry functions, each under the failure guard.
  bool init(const char* plugin_path) noexcept;
  void deinit() noexcept;
  const void* get_factory(const char* factory_id) noexcept;

  EntryProduct& product() noexcept { return product_; }
  std::uint32_t init_count() const;

  // The block, built on first use; throws AbnormalFailure when the build
  // failed (now or before).
  const FactoryBlock& factory_block();

  // The record whose id equals `plugin_id` exactly, or null.
  const PluginDescriptorRecord* find_record(std::string_view plugin_id);

 private:
  bool init_body(const char* plugin_path);
  void deinit_body();
  const void* get_factory_body(const char* factory_id);
  void build_factory_block();

  EntryProduct& product_;

  std::mutex lifecycle_mutex_;  // held across a whole init or deinit
  mutable std::mutex count_mutex_;
  std::uint32_t init_count_ = 0;

  enum class BlockState : std::uint8_t { NotBuilt, Built, Failed };
  std::mutex block_mutex_;
  std::atomic<BlockState> block_state_{BlockState::NotBuilt};
  std::string block_failure_;
  std::unique_ptr<FactoryBlock> block_;
};

// The plug-in factory's create_plugin body (the instance is built by the
// adapter's instance code). Runs under the guard of the factory function.
const clap_abi::clap_plugin* create_plugin(EntryState& entry, const clap_abi::clap_host* host,
                                           const char* plugin_id);

// Builds a clap_plugin_entry whose functions call `State()`. The library's
// module defines its exported `clap_entry` with this:
//   extern "C" CLAP_EXPORT const clap_plugin_entry clap_entry =
//       veva_clap_adapter::make_plugin_entry<&my_entry_state>();
template <EntryState& (*State)()>
constexpr clap_abi::clap_plugin_entry make_plugin_entry() noexcept {
  return clap_abi::clap_plugin_entry{
      clap_abi::CLAP_VERSION,
      [](const char* plugin_path) noexcept -> bool { return State().init(plugin_path); },
      []() noexcept { State().deinit(); },
      [](const char* factory_id) noexcept -> const void* { return State().get_factory(factory_id); },
  };
}

}  // namespace veva_clap_adapter
