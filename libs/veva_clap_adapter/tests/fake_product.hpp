/*
 * Supplies test doubles for the adapter's entry point: a fully filled plugin descriptor with AUv2,
 * VST3 and AAX data, and FakeProduct, which serves as both the EntryProduct and its own
 * PluginList. Tests set the public fields (descriptors, init result, throw flag, delay, list
 * presence) before the adapter calls in. Afterwards they read the atomic counters to see how often
 * each entry point ran. init records the path it was given and may sleep or throw. It sets
 * init_finished only when it returns normally. create counts its calls and returns no core.
 */
#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "veva_clap_adapter/entry_product.hpp"

namespace veva_clap_adapter::testing {

// Has static storage, so whatever full_descriptor takes from it stays valid after the function
// returns.
inline constexpr PluginFeature kFeatures[] = {PluginFeature::AudioEffect, PluginFeature::Distortion,
                                              PluginFeature::Stereo};

inline std::uint32_t two_configurations() { return 2; }
// The AAX callbacks agree on two entries. Index 0 is mono, index 1 is stereo, and any index of 2
// or more gives null, so a caller's bounds handling can be exercised.
inline const clap_abi::clap_aax_configuration* configuration(std::uint32_t index) {
  static const clap_abi::clap_aax_configuration configs[] = {
      {"Mono", 1, 0, 1, 0, four_char_value("TrrM")},
      {"Stereo", 2, 1, 2, 1, four_char_value("TrrS")},
  };
  return index < 2 ? &configs[index] : nullptr;
}

inline PluginDescriptor full_descriptor() {
  PluginDescriptor d;
  d.id = "com.example.amp";
  d.name = "Example Amp";
  d.vendor = "Example";
  d.url = "https://example.com/amp";
  d.manual_url = "https://example.com/amp/manual";
  d.support_url = "https://example.com/support";
  d.version = "0.1.0";
  d.description = "An amp";
  d.features = kFeatures;
  d.auv2 = Auv2Info{"Example", {'E', 'x', 'm', 'p'}, {'a', 'u', 'f', 'x'}, {'A', 'm', 'p', '1'}};
  d.vst3 = Vst3Info{"Fx|Distortion", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}};
  d.aax = AaxInfo{"Example Amp", &two_configurations, &configuration, 65536, 8192, 0x45786D70, 0x416D7031};
  return d;
}

// A product whose answers and failures the tests choose.
class FakeProduct final : public EntryProduct, public PluginList {
 public:
  // Starts with one full descriptor. Tests clear or extend this list to change what count() and
  // descriptor() report.
  std::vector<PluginDescriptor> descriptors{full_descriptor()};
  Status init_result = success();
  bool init_throws = false;
  std::chrono::milliseconds init_delay{0};
  bool has_list = true;

  std::atomic<int> init_calls{0};
  std::atomic<int> deinit_calls{0};
  std::atomic<bool> init_finished{false};
  std::atomic<int> attach_calls{0};
  std::atomic<int> detach_calls{0};
  std::atomic<int> create_calls{0};
  // An empty outer optional means init never ran. An empty inner optional means init ran without a
  // path.
  std::optional<std::optional<std::string>> last_path;

  Status init(std::optional<std::string_view> plugin_path) override {
    ++init_calls;
    last_path = plugin_path ? std::optional<std::string>(std::string(*plugin_path)) : std::nullopt;
    // The sleep comes before the throw and before init_finished is set, so another thread can
    // watch init while it is still in progress.
    if (init_delay.count() > 0) std::this_thread::sleep_for(init_delay);
    if (init_throws) throw std::runtime_error("boom");
    init_finished = true;
    return init_result;
  }
  void deinit() override { ++deinit_calls; }
  void attach_main_thread_hook() override { ++attach_calls; }
  void detach_main_thread_hook() override { ++detach_calls; }
  // Reports itself as the list, or no list when has_list is false.
  const PluginList* plugin_list() const override { return has_list ? this : nullptr; }

  std::uint32_t count() const override { return static_cast<std::uint32_t>(descriptors.size()); }
  std::optional<PluginDescriptor> descriptor(std::uint32_t index) const override {
    if (index >= descriptors.size()) return std::nullopt;
    return descriptors[index];
  }
  std::unique_ptr<PluginCore> create(std::string_view, CreationBundle) const override {
    // The interface makes create const, so the counter is bumped through const_cast. It is atomic,
    // so calls from several threads are all counted.
    ++const_cast<FakeProduct*>(this)->create_calls;
    return nullptr;
  }
};

}  // namespace veva_clap_adapter::testing
