/*
 * Holds the CLAP entry-point state: counted init and deinit, the plugin factory, its VST3, AUv2,
 * AAX and main-thread-hook companion tables, and plugin creation. Each host-facing function is a
 * noexcept shell that runs a body under run_guarded with a fallback value. All tables live in one
 * FactoryBlock, built on first use from the product's plugin list. Each table carries a pointer
 * back to this EntryState, which callbacks recover by casting the CLAP pointer to the wrapping
 * table type. init and deinit serialize on lifecycle_mutex_, while count_mutex_ guards init_count_
 * alone so init_count() can read it.
 */
#include "veva_clap_adapter/entry.hpp"

#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "platform/utf8.hpp"
#include "veva_clap_adapter/guard.hpp"
#include "veva_log/log.hpp"
#include "veva_log/rt.hpp"

namespace veva_clap_adapter {

namespace {

constexpr std::string_view kTarget = "veva_clap_adapter::abi";

void warn(std::string_view message) { veva_log::warn(kTarget, message); }

}  // namespace

bool EntryState::init(const char* plugin_path) noexcept {
  return run_guarded(false, [&] { return init_body(plugin_path); });
}

void EntryState::deinit() noexcept {
  run_guarded_void([&] { deinit_body(); });
}

const void* EntryState::get_factory(const char* factory_id) noexcept {
  return run_guarded<const void*>(nullptr, [&] { return get_factory_body(factory_id); });
}

std::uint32_t EntryState::init_count() const {
  std::lock_guard lock(count_mutex_);
  return init_count_;
}

bool EntryState::init_body(const char* plugin_path) {
  std::lock_guard lifecycle(lifecycle_mutex_);
  std::uint32_t count;
  {
    std::lock_guard lock(count_mutex_);
    // The count saturates at the uint32 maximum instead of wrapping to 0.
    if (init_count_ < std::numeric_limits<std::uint32_t>::max()) ++init_count_;
    count = init_count_;
  }
  // Only the call that raises the count to 1 initialises the product. For example, a second init
  // makes the count 2 and returns true at once.
  if (count > 1) return true;

  // Each failing path sets the count back to 0 rather than decrementing, so the next init retries
  // product init from scratch.
  const auto reset_count = [this] {
    std::lock_guard lock(count_mutex_);
    init_count_ = 0;
  };

  std::optional<std::string_view> path;
  if (plugin_path != nullptr) {
    path = std::string_view(plugin_path);
    if (const auto error = platform::validate_utf8(*path)) {
      warn(fmt::format("entry.init: invalid UTF-8 plugin_path: {}", error->to_string()));
      reset_count();
      return false;
    }
  }

  Status status = success();
  // The count is already raised here; an exception is rethrown for run_guarded only after the
  // reset.
  try {
    status = product_.init(path);
  } catch (...) {
    // A product init that fails abnormally has not initialised anything:
    // later inits must not count on it.
    reset_count();
    throw;
  }
  if (!status.ok()) {
    warn(fmt::format("entry.init: product init failed: {}", status.error().to_string()));
    reset_count();
    return false;
  }
  // A host may init again after a full deinit without unloading us.
  veva_log::rt::resume_rt_log_drain();
  return true;
}

void EntryState::deinit_body() {
  std::lock_guard lifecycle(lifecycle_mutex_);
  bool was_zero = false;
  bool reached_zero = false;
  {
    std::lock_guard lock(count_mutex_);
    // A deinit with no matching init is logged and ignored, so the count never underflows.
    if (init_count_ == 0) {
      was_zero = true;
    } else {
      --init_count_;
      reached_zero = init_count_ == 0;
    }
  }
  if (was_zero) {
    warn("entry.deinit: called while entry is not initialized");
    return;
  }
  // Only the deinit that takes the count from 1 to 0 shuts the product down.
  if (!reached_zero) return;
  product_.deinit();
  // No thread of ours may outlive the last deinit: the host may unload us.
  veva_log::rt::stop_rt_log_drain();
}

namespace {

EntryState* entry_of_plugin_factory(const clap_abi::clap_plugin_factory* factory) {
  // factory is the &block.plugin_factory pointer handed out by get_factory_body, so casting it
  // back reaches the entry stored beside the CLAP table.
  return reinterpret_cast<const PluginFactoryTable*>(factory)->entry;
}

std::uint32_t get_plugin_count_body(const clap_abi::clap_plugin_factory* factory) {
  if (factory == nullptr) {
    warn("factory.get_plugin_count: invalid factory pointer");
    return 0;
  }
  // Reaching the records may trigger the one-time block build; if that build failed, the exception
  // ends in the guard's fallback of 0.
  return static_cast<std::uint32_t>(entry_of_plugin_factory(factory)->factory_block().records.size());
}

const clap_abi::clap_plugin_descriptor* get_plugin_descriptor_body(const clap_abi::clap_plugin_factory* factory,
                                                                  std::uint32_t index) {
  if (factory == nullptr) {
    warn("factory.get_plugin_descriptor: invalid factory pointer");
    return nullptr;
  }
  const auto& records = entry_of_plugin_factory(factory)->factory_block().records;
  if (index >= records.size()) {
    warn(fmt::format("factory.get_plugin_descriptor: invalid index={}", index));
    return nullptr;
  }
  return records[index]->clap_descriptor();
}

const clap_abi::clap_plugin* create_plugin_body(const clap_abi::clap_plugin_factory* factory,
                                                const clap_abi::clap_host* host, const char* plugin_id) {
  // Argument and version checks come before the factory check, and all of them come before any
  // record lookup.
  if (host == nullptr || plugin_id == nullptr) {
    warn(fmt::format("factory.create_plugin: invalid arguments host_is_null={} plugin_id_is_null={}",
                     host == nullptr, plugin_id == nullptr));
    return nullptr;
  }
  if (!clap_abi::clap_version_is_compatible(host->clap_version)) {
    warn("factory.create_plugin: incompatible CLAP version");
    return nullptr;
  }
  if (factory == nullptr) {
    warn("factory.create_plugin: invalid factory pointer");
    return nullptr;
  }
  return create_plugin(*entry_of_plugin_factory(factory), host, plugin_id);
}

const clap_abi::clap_plugin_info_as_vst3* get_vst3_info_body(const clap_abi::clap_plugin_factory_as_vst3* factory,
                                                             std::uint32_t index) {
  if (factory == nullptr) {
    warn("vst3.get_info: invalid factory pointer");
    return nullptr;
  }
  const auto& records = reinterpret_cast<const Vst3FactoryTable*>(factory)->entry->factory_block().records;
  if (index >= records.size()) {
    warn(fmt::format("vst3.get_info: descriptor not found index={}", index));
    return nullptr;
  }
  return records[index]->vst3_info();
}

bool get_auv2_info_body(const clap_abi::clap_plugin_factory_as_auv2* factory, std::uint32_t index,
                        clap_abi::clap_plugin_info_as_auv2* info) {
  // info is checked before factory, so a null info is reported even when the factory pointer is
  // also null.
  if (info == nullptr) {
    warn(fmt::format("auv2.get_info: invalid arguments index={} info_is_null=true", index));
    return false;
  }
  if (factory == nullptr) {
    warn("auv2.get_info: invalid factory pointer");
    return false;
  }
  const auto& records = reinterpret_cast<const Auv2FactoryTable*>(factory)->entry->factory_block().records;
  if (index >= records.size()) {
    warn(fmt::format("auv2.get_info: descriptor not found index={}", index));
    return false;
  }
  // Records without AUv2 data are refused explicitly; write_auv2_info alone would silently leave
  // info untouched and report success.
  if (!records[index]->has_auv2()) {
    warn(fmt::format("auv2.get_info: descriptor has no AUv2 info index={}", index));
    return false;
  }
  records[index]->write_auv2_info(*info);
  return true;
}

const clap_abi::clap_plugin_info_as_aax* get_aax_info_body(const clap_abi::clap_plugin_factory_as_aax* factory,
                                                          std::uint32_t index) {
  if (factory == nullptr) {
    warn("aax.get_info: invalid factory pointer");
    return nullptr;
  }
  const auto& records = reinterpret_cast<const AaxFactoryTable*>(factory)->entry->factory_block().records;
  if (index >= records.size()) {
    warn(fmt::format("aax.get_info: descriptor not found index={}", index));
    return nullptr;
  }
  return records[index]->aax_info();
}

void main_thread_hook_body(const clap_abi::clap_plugin_factory_main_thread_hook* hook, bool attach) {
  if (hook == nullptr) {
    warn(attach ? "main_thread_hook.attach: invalid hook pointer" : "main_thread_hook.detach: invalid hook pointer");
    return;
  }
  // Attach and detach are forwarded to the product as they come; nothing here counts or pairs
  // them.
  EntryProduct& product = reinterpret_cast<const MainThreadHookTable*>(hook)->entry->product();
  if (attach) {
    product.attach_main_thread_hook();
  } else {
    product.detach_main_thread_hook();
  }
}

// Shells: exactly the CLAP signatures, each body under the failure guard.

std::uint32_t get_plugin_count(const clap_abi::clap_plugin_factory* factory) noexcept {
  return run_guarded<std::uint32_t>(0, [&] { return get_plugin_count_body(factory); });
}

const clap_abi::clap_plugin_descriptor* get_plugin_descriptor(const clap_abi::clap_plugin_factory* factory,
                                                             std::uint32_t index) noexcept {
  return run_guarded<const clap_abi::clap_plugin_descriptor*>(
      nullptr, [&] { return get_plugin_descriptor_body(factory, index); });
}

const clap_abi::clap_plugin* create_plugin_shell(const clap_abi::clap_plugin_factory* factory,
                                                 const clap_abi::clap_host* host, const char* plugin_id) noexcept {
  return run_guarded<const clap_abi::clap_plugin*>(nullptr,
                                                   [&] { return create_plugin_body(factory, host, plugin_id); });
}

const clap_abi::clap_plugin_info_as_vst3* get_vst3_info(const clap_abi::clap_plugin_factory_as_vst3* factory,
                                                        std::uint32_t index) noexcept {
  return run_guarded<const clap_abi::clap_plugin_info_as_vst3*>(nullptr,
                                                                [&] { return get_vst3_info_body(factory, index); });
}

bool get_auv2_info(const clap_abi::clap_plugin_factory_as_auv2* factory, std::uint32_t index,
                   clap_abi::clap_plugin_info_as_auv2* info) noexcept {
  return run_guarded(false, [&] { return get_auv2_info_body(factory, index, info); });
}

const clap_abi::clap_plugin_info_as_aax* get_aax_info(const clap_abi::clap_plugin_factory_as_aax* factory,
                                                     std::uint32_t index) noexcept {
  return run_guarded<const clap_abi::clap_plugin_info_as_aax*>(nullptr,
                                                               [&] { return get_aax_info_body(factory, index); });
}

void main_thread_hook_attach(const clap_abi::clap_plugin_factory_main_thread_hook* hook) noexcept {
  run_guarded_void([&] { main_thread_hook_body(hook, true); });
}

void main_thread_hook_detach(const clap_abi::clap_plugin_factory_main_thread_hook* hook) noexcept {
  run_guarded_void([&] { main_thread_hook_body(hook, false); });
}

}  // namespace

void EntryState::build_factory_block() {
  auto block = std::make_unique<FactoryBlock>();
  if (const PluginList* list = product_.plugin_list()) {
    const std::uint32_t count = list->count();
    for (std::uint32_t i = 0; i < count; ++i) {
      // An index that yields no descriptor is skipped, so factory indices can differ from list
      // indices. With count 3 and index 1 empty, list entries 0 and 2 become factory indices 0 and
      // 1.
      if (auto descriptor = list->descriptor(i)) block->records.push_back(PluginDescriptorRecord::build(*descriptor));
    }
  }

  // The VST3 vendor and URL and the AAX vendor come from the first record. The AUv2 manufacturer
  // and the AAX product come from the first record that has those parts.
  const PluginDescriptorRecord* first = block->records.empty() ? nullptr : block->records.front().get();
  const PluginDescriptorRecord* first_auv2 = nullptr;
  const PluginDescriptorRecord* first_aax = nullptr;
  for (const auto& record : block->records) {
    if (record->has_auv2() && first_auv2 == nullptr) first_auv2 = record.get();
    if (record->aax_info() != nullptr && first_aax == nullptr) first_aax = record.get();
    block->any_vst3 = block->any_vst3 || record->vst3_info() != nullptr;
  }
  block->any_auv2 = first_auv2 != nullptr;
  block->any_aax = first_aax != nullptr;

  // Each table pairs its CLAP callbacks with this, which the callbacks reach again through their
  // casts.
  block->main_thread_hook = {{&main_thread_hook_attach, &main_thread_hook_detach}, this};
  block->plugin_factory = {{&get_plugin_count, &get_plugin_descriptor, &create_plugin_shell}, this};
  // With no AUv2 record these fields are null, but any_auv2 is then false, so get_factory_body
  // never hands this table out.
  block->auv2_factory = {{first_auv2 ? first_auv2->auv2_manufacturer_code() : nullptr,
                          first_auv2 ? first_auv2->auv2_manufacturer_name() : nullptr, &get_auv2_info},
                         this};
  block->vst3_factory = {{first ? first->vendor().c_str() : nullptr, first ? first->url().c_str() : nullptr, nullptr,
                          &get_vst3_info},
                         this};
  block->aax_factory = {{first_aax ? first_aax->aax_product_name() : nullptr, first ? first->vendor().c_str() : nullptr,
                         first_aax ? first_aax->aax_first_value() : 0u, &get_aax_info, nullptr},
                        this};
  block_ = std::move(block);
}

const FactoryBlock& EntryState::factory_block() {
  // The fast path takes no lock. The acquire load pairs with the release store, so seeing Built
  // guarantees block_ is visible.
  if (block_state_.load(std::memory_order_acquire) == BlockState::Built) return *block_;
  std::lock_guard lock(block_mutex_);
  // Re-checked under the mutex: another thread may have built the block, or failed to, between the
  // first load and taking the lock.
  if (block_state_.load(std::memory_order_relaxed) == BlockState::NotBuilt) {
    try {
      build_factory_block();
      block_state_.store(BlockState::Built, std::memory_order_release);
    } catch (const std::exception& e) {
      // A descriptor that breaks the record rules fails the one-time build
      // for good: every later call sees the same failure.
      block_failure_ = e.what();
      block_state_.store(BlockState::Failed, std::memory_order_release);
      throw;
    }
  }
  if (block_state_.load(std::memory_order_relaxed) == BlockState::Failed) {
    // Later callers get a fresh AbnormalFailure carrying the first error's text, instead of a
    // retry.
    throw AbnormalFailure("factory block build failed earlier: " + block_failure_);
  }
  return *block_;
}

// A linear search by exact id; with duplicate ids, the first record wins.
const PluginDescriptorRecord* EntryState::find_record(std::string_view plugin_id) {
  for (const auto& record : factory_block().records) {
    if (record->id() == plugin_id) return record.get();
  }
  return nullptr;
}

const void* EntryState::get_factory_body(const char* factory_id) {
  // A null id gets nullptr before the block is built, so it never triggers the lazy build.
  if (factory_id == nullptr) return nullptr;
  const FactoryBlock& block = factory_block();
  const auto is = [factory_id](const char* id) { return std::strcmp(factory_id, id) == 0; };
  // The plugin factory and the main-thread hook are always offered. The VST3, AUv2 and AAX tables
  // are offered only when at least one record carries that format's data.
  if (is(clap_abi::CLAP_PLUGIN_FACTORY_ID)) return &block.plugin_factory;
  if (is(clap_abi::CLAP_PLUGIN_FACTORY_INFO_VST3)) return block.any_vst3 ? &block.vst3_factory : nullptr;
  if (is(clap_abi::CLAP_PLUGIN_FACTORY_INFO_AUV2)) return block.any_auv2 ? &block.auv2_factory : nullptr;
  if (is(clap_abi::CLAP_PLUGIN_FACTORY_INFO_AAX)) return block.any_aax ? &block.aax_factory : nullptr;
  if (is(clap_abi::CLAP_PLUGIN_FACTORY_MAIN_THREAD_HOOK)) return &block.main_thread_hook;
  return nullptr;
}

}  // namespace veva_clap_adapter
