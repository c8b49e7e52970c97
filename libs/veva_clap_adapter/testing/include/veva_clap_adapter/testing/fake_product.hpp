#pragma once

// A small stand-in for the product behind the adapter: an entry product with
// one plug-in, a core that records what the adapter asks of it, and
// extension objects whose answers the tests choose. The processor applies a
// gain parameter at the sample offsets of the host's value events, in 32-bit
// floats whatever the host's sample type, like the real signal path.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "veva_clap_adapter/entry_product.hpp"
#include "veva_clap_adapter/ext/audio_ports.hpp"
#include "veva_clap_adapter/ext/gui.hpp"
#include "veva_clap_adapter/ext/latency.hpp"
#include "veva_clap_adapter/ext/params.hpp"
#include "veva_clap_adapter/ext/render.hpp"
#include "veva_clap_adapter/ext/state.hpp"
#include "veva_clap_adapter/ext/tail.hpp"
#include "veva_clap_adapter/plugin_core.hpp"
#include "veva_clap_adapter/process_context.hpp"

namespace veva_clap_adapter_testing {

namespace vca = veva_clap_adapter;

inline constexpr char kPluginId[] = "com.example.fake-gain";
inline constexpr std::uint32_t kGainParamId = 7;
inline constexpr std::uint32_t kMixParamId = 9;

// Parameter values shared by the params object and the processor; single
// words, no lock (as the real store).
struct FakeParamValues {
  std::atomic<double> gain{1.0};
  std::atomic<double> mix{0.5};
  std::atomic<double>* find(std::uint32_t id) noexcept;
};

class FakeParams final : public vca::PluginParams {
 public:
  explicit FakeParams(std::shared_ptr<FakeParamValues> values) : values_(std::move(values)) {}
  std::uint32_t count() override { return 2; }
  std::optional<vca::HostParamInfo> get_info(std::uint32_t index) override;
  vca::Result<double> get_value(std::uint32_t param_id) override;
  vca::Status flush(vca::InputEvents& events) override;
  vca::Result<std::string> value_to_text(std::uint32_t param_id, double value) override;
  vca::Result<double> text_to_value(std::uint32_t param_id, std::string_view text) override;

  // Test knobs.
  std::string long_name;              // replaces the gain's name when set
  std::uint32_t gain_id = kGainParamId;  // the id get_info reports for index 0
  std::atomic<int> flushes{0};

 private:
  std::shared_ptr<FakeParamValues> values_;
};

// State document: "FAKE" then one byte of length n then n bytes of gain text
// then "!" — any proper prefix is refused and changes nothing.
class FakeState final : public vca::PluginState {
 public:
  explicit FakeState(std::shared_ptr<FakeParamValues> values) : values_(std::move(values)) {}
  vca::Result<std::vector<std::uint8_t>> save() override;
  vca::Status load(std::vector<std::uint8_t> content) override;

  std::vector<std::uint8_t> last_loaded;
  int loads = 0;

 private:
  std::shared_ptr<FakeParamValues> values_;
};

class FakeAudioPorts final : public vca::PluginAudioPorts, public vca::PluginConfigurableAudioPorts {
 public:
  std::uint32_t count(bool is_input) override;
  std::optional<vca::AudioPortInfo> get(std::uint32_t index, bool is_input) override;
  bool can_apply(std::span<const vca::AudioPortConfigurationRequest> requests) override;
  vca::Status apply(std::span<const vca::AudioPortConfigurationRequest> requests) override;

  std::atomic<std::uint32_t> channel_count{2};
  std::string name = "Main";
  std::vector<vca::AudioPortConfigurationRequest> last_requests;
  // Runs inside apply: lets a test call the host API while apply holds the flag.
  std::function<void()> during_apply;
};

class FakeNotePorts final : public vca::PluginNotePorts {
 public:
  std::uint32_t count(bool is_input) override { return is_input ? 0 : 1; }
  std::optional<vca::NotePortInfo> get(std::uint32_t index, bool is_input) override;
};

class FakeGui final : public vca::PluginGui {
 public:
  bool is_api_supported(vca::GuiConfig config) override;
  std::optional<vca::GuiConfig> get_preferred_api() override;
  vca::Status create(vca::GuiConfig config) override;
  void destroy() override;
  vca::Status set_scale(double scale) override;
  vca::Result<vca::GuiSize> get_size() override;
  bool can_resize() override { return true; }
  std::optional<vca::ResizeHints> get_resize_hints() override;
  vca::Result<vca::GuiSize> adjust_size(vca::GuiSize size) override;
  vca::Status set_size(vca::GuiSize size) override;
  vca::Status set_parent(vca::ParentWindow window) override;
  vca::Status show() override;
  vca::Status hide() override;

  // Every call by name, in order ("create", "show", ...).
  std::vector<std::string> calls;
  std::optional<vca::GuiConfig> created;
  std::optional<vca::ParentWindow> parent;
  // Runs inside show: a host callback that re-enters the GUI table.
  std::function<void()> during_show;
  // Like the real editor when a knob is turned: show sends one gesture on the
  // gain (begin, value 0.5, end) through the parameter-edit queue.
  std::shared_ptr<vca::ParameterEdits> edits;
  // Set after destroy(): lets a test see the editor outlived its calls.
  std::shared_ptr<std::atomic<int>> destroyed = std::make_shared<std::atomic<int>>(0);
};

class FakeLatency final : public vca::PluginLatency {
 public:
  std::uint32_t get() override { return 64; }
};

class FakeTail final : public vca::PluginTail {
 public:
  std::uint32_t get() override { return 4800; }
};

class FakeRender final : public vca::PluginRender {
 public:
  bool has_hard_realtime_requirement() override { return false; }
  vca::Status set(vca::RenderMode mode) override;
};

// Events the processor saw, kept without allocating on the audio thread.
struct SeenEvent {
  std::uint32_t kind = 0;  // variant index of vca::InputEvent
  std::uint32_t time = 0;
  std::uint32_t id = 0;
  double value = 0.0;
};

class FakeProcessor final : public vca::Processor {
 public:
  explicit FakeProcessor(std::shared_ptr<FakeParamValues> values) : values_(std::move(values)) {}
  void reset() override { resets.fetch_add(1); }
  vca::Result<vca::ProcessStatus> process(vca::ProcessContext& context) override;

  std::atomic<int> resets{0};
  std::atomic<int> processed{0};
  std::array<SeenEvent, 64> seen{};
  std::atomic<std::uint32_t> seen_count{0};
  bool fail = false;   // returns InvalidState
  bool fault = false;  // throws: an internal fault for the guard
  // Called inside process (tests use it to hold the processor busy).
  std::function<void()> during_process;

 private:
  std::shared_ptr<FakeParamValues> values_;
};

// What the next created core offers and how it behaves.
struct CoreOptions {
  bool audio_ports = true;
  bool configurable_audio_ports = true;
  bool note_ports = false;
  bool params = true;
  bool state = true;
  bool gui = true;
  bool render = false;
  bool tail = false;
  bool latency = true;
  bool fail_activate = false;
  bool fail_deactivate = false;
};

// Everything a test may look at after the adapter used the core.
struct CoreRecord {
  std::mutex mutex;
  std::vector<vca::ActivateArgs> activations;
  int deactivations = 0;
  bool destroyed = false;
  std::optional<vca::HostContext> host_context;
  std::shared_ptr<vca::ParameterEdits> parameter_edits;
  std::shared_ptr<vca::HostGuiHandle> host_gui;
  std::shared_ptr<vca::HostStateHandle> host_state;
  FakeProcessor* processor = nullptr;  // the installed one, while active
};

class FakeCore final : public vca::PluginCore {
 public:
  FakeCore(CoreOptions options, vca::CreationBundle bundle, std::shared_ptr<CoreRecord> record);
  ~FakeCore() override;

  vca::Result<std::unique_ptr<vca::Processor>> activate(const vca::ActivateArgs& args) override;
  vca::Status deactivate(std::unique_ptr<vca::Processor> processor) override;
  std::shared_ptr<vca::PluginAudioPorts> audio_ports() override;
  std::shared_ptr<vca::PluginConfigurableAudioPorts> configurable_audio_ports() override;
  std::shared_ptr<vca::PluginNotePorts> note_ports() override;
  std::shared_ptr<vca::PluginParams> params() override;
  std::shared_ptr<vca::PluginState> state() override;
  std::shared_ptr<vca::PluginGui> gui() override;
  std::shared_ptr<vca::PluginRender> render() override;
  std::shared_ptr<vca::PluginTail> tail() override;
  std::shared_ptr<vca::PluginLatency> latency() override;

  std::shared_ptr<FakeParamValues> values = std::make_shared<FakeParamValues>();
  std::shared_ptr<FakeParams> params_object;
  std::shared_ptr<FakeState> state_object;
  std::shared_ptr<FakeAudioPorts> ports_object = std::make_shared<FakeAudioPorts>();
  std::shared_ptr<FakeGui> gui_object = std::make_shared<FakeGui>();

 private:
  CoreOptions options_;
  std::shared_ptr<CoreRecord> record_;
};

// The entry product behind every adapter test: by default one plug-in, the
// gain (kPluginId), whose cores the tests configure through `next_options`
// and `next_record` before they ask the factory. The entry tests choose its
// descriptors and how its init answers instead.
class FakeEntryProduct : public vca::EntryProduct, public vca::PluginList {
 public:
  vca::Status init(std::optional<std::string_view> plugin_path) override;
  void deinit() override { deinits.fetch_add(1); }
  void attach_main_thread_hook() override { attached.fetch_add(1); }
  void detach_main_thread_hook() override { detached.fetch_add(1); }
  const vca::PluginList* plugin_list() const override { return has_list ? this : nullptr; }

  std::uint32_t count() const override { return static_cast<std::uint32_t>(descriptors.size()); }
  std::optional<vca::PluginDescriptor> descriptor(std::uint32_t index) const override;
  std::unique_ptr<vca::PluginCore> create(std::string_view plugin_id, vca::CreationBundle bundle) const override;

  std::vector<vca::PluginDescriptor> descriptors{gain_descriptor()};
  vca::Status init_result = vca::success();
  bool init_throws = false;
  std::chrono::milliseconds init_delay{0};
  bool has_list = true;

  CoreOptions next_options;
  std::shared_ptr<CoreRecord> next_record = std::make_shared<CoreRecord>();
  mutable FakeCore* last_core = nullptr;  // the most recently created core (owned by its instance)
  bool give_no_core = false;

  std::atomic<int> inits{0};
  std::atomic<int> deinits{0};
  std::atomic<int> attached{0};
  std::atomic<int> detached{0};
  mutable std::atomic<int> creates{0};
  std::atomic<bool> init_finished{false};
  // The path the last init was given (the outer optional: whether init ran).
  std::optional<std::optional<std::string>> last_path;

  static vca::PluginDescriptor gain_descriptor();
};

FakeEntryProduct& fake_entry_product();

}  // namespace veva_clap_adapter_testing
