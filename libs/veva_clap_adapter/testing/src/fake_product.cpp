/*
 * Implements the test product the adapter drives: a plug-in list of descriptors, cores that log
 * what they are asked into a shared CoreRecord, and extension objects whose answers come from
 * fields the tests set. FakeParams, FakeState and every FakeProcessor a core activates share one
 * FakeParamValues, so a value flushed, loaded or automated through one of them is read by the
 * others. FakeEntryProduct::create builds a FakeCore from next_options and next_record. The core
 * copies the creation bundle into the record and wires the bundle's edit queue into its GUI, then
 * hands out processors from activate and takes them back in deactivate.
 */
#include "veva_clap_adapter/testing/fake_product.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

namespace veva_clap_adapter_testing {

using vca::PluginError;
using vca::Result;
using vca::Status;

// Maps the two known ids to their slots. Any other id gives null, which each FakeParams method
// turns into invalid_parameter.
std::atomic<double>* FakeParamValues::find(std::uint32_t id) noexcept {
  if (id == kGainParamId) return &gain;
  if (id == kMixParamId) return &mix;
  return nullptr;
}

// Index 0 reports gain_id, not kGainParamId, so a test that changes gain_id gets an id that
// get_value and flush do not know. Indexes past 1 give nullopt, matching count() of 2.
std::optional<vca::HostParamInfo> FakeParams::get_info(std::uint32_t index) {
  vca::HostParamInfo info;
  if (index == 0) {
    info.id = gain_id;
    // An empty long_name keeps the name "Gain"; any other text replaces it.
    info.name = long_name.empty() ? std::string_view("Gain") : std::string_view(long_name);
    info.module = "Amp";
    // The range is 0..2 with default 1.0, the value FakeParamValues::gain starts at.
    info.min_value = 0.0;
    info.max_value = 2.0;
    info.default_value = 1.0;
    info.is_automatable = true;
    return info;
  }
  if (index == 1) {
    // Mix is flagged stepped and enum over 0..1, and its default of 0.5 is the value
    // FakeParamValues::mix starts at.
    info.id = kMixParamId;
    info.name = "Mix";
    info.min_value = 0.0;
    info.max_value = 1.0;
    info.default_value = 0.5;
    info.is_stepped = true;
    info.is_automatable = true;
    info.is_enum = true;
    return info;
  }
  return std::nullopt;
}

Result<double> FakeParams::get_value(std::uint32_t param_id) {
  auto* value = values_->find(param_id);
  if (value == nullptr) return PluginError::invalid_parameter();
  return value->load();
}

// Drains the whole queue even after an unknown id, so every known value in the batch is still
// stored. Only after the loop does an unknown id make the result invalid_parameter. Events other
// than ParamValue are read and ignored.
Status FakeParams::flush(vca::InputEvents& events) {
  // The count goes up before any event is read, so a flush of an empty queue still shows.
  flushes.fetch_add(1);
  bool unknown_id = false;
  while (auto event = events.next()) {
    if (const auto* v = std::get_if<vca::events::ParamValue>(&*event)) {
      if (auto* slot = values_->find(v->param_id)) {
        slot->store(v->value);
      } else {
        unknown_id = true;
      }
    }
  }
  if (unknown_id) return PluginError::invalid_parameter();
  return {};
}

Result<std::string> FakeParams::value_to_text(std::uint32_t param_id, double value) {
  if (values_->find(param_id) == nullptr) return PluginError::invalid_parameter();
  // Two decimals and an " x" suffix, so 0.5 becomes "0.50 x". The value is not checked against the
  // parameter's range.
  return fmt::format("{:.2f} x", value);
}

Result<double> FakeParams::text_to_value(std::uint32_t param_id, std::string_view text) {
  if (values_->find(param_id) == nullptr) return PluginError::invalid_parameter();
  double value = 0.0;
  // from_chars reads the number at the start and stops, so "0.50 x" parses to 0.5 and text from
  // value_to_text reads back. An empty text or a leading space gives "not a number".
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end == text.data()) return PluginError::message("not a number");
  return value;
}

Result<std::vector<std::uint8_t>> FakeState::save() {
  // fmt's "{}" writes the shortest text that reads back as the same double. For gain 1.0 that is
  // "1", so the document is 'F','A','K','E', 1, '1', '!' (seven bytes).
  const std::string gain = fmt::format("{}", values_->gain.load());
  std::vector<std::uint8_t> doc = {'F', 'A', 'K', 'E', static_cast<std::uint8_t>(gain.size())};
  doc.insert(doc.end(), gain.begin(), gain.end());
  doc.push_back('!');
  return doc;
}

// Counts and records every call before any check, so refused content is visible too. Each refusal
// returns before the store, so the gain is unchanged.
Status FakeState::load(std::vector<std::uint8_t> content) {
  ++loads;
  last_loaded = content;
  // Six bytes is the least a document can have: the tag, the length byte and the '!' with no text.
  // That empty-text case still fails at from_chars below.
  if (content.size() < 6 || std::memcmp(content.data(), "FAKE", 4) != 0) return PluginError::invalid_state();
  const std::size_t n = content[4];
  // The size must be exactly 5 + n + 1. For n = 1 that is 7, so trailing bytes or a short text are
  // refused.
  if (content.size() != 5 + n + 1 || content.back() != '!') return PluginError::invalid_state();
  const char* first = reinterpret_cast<const char*>(content.data() + 5);
  double gain = 0.0;
  auto [end, ec] = std::from_chars(first, first + n, gain);
  // The number must use all n bytes, and from_chars accepts "inf" and "nan", which isfinite then
  // refuses.
  if (ec != std::errc() || end != first + n || !std::isfinite(gain)) return PluginError::invalid_state();
  values_->gain.store(gain);
  return {};
}

// One port in each direction.
std::uint32_t FakeAudioPorts::count(bool) { return 1; }

std::optional<vca::AudioPortInfo> FakeAudioPorts::get(std::uint32_t index, bool is_input) {
  if (index != 0) return std::nullopt;
  vca::AudioPortInfo info;
  // Input id 0 and output id 1. The output names input index 0 as its in-place pair.
  info.id = is_input ? 0 : 1;
  info.name = name;
  info.is_main = true;
  info.supports_64bits = true;
  info.channel_count = channel_count.load();
  // Only a count of 1 is Mono; 2 and every other count are reported as Stereo.
  info.port_type = info.channel_count == 1 ? vca::AudioPortType::Mono : vca::AudioPortType::Stereo;
  if (!is_input) info.in_place_pair = 0;
  return info;
}

// Records the requests even when it refuses them. It accepts only port index 0 with 1 or 2
// channels, and an empty list is accepted.
bool FakeAudioPorts::can_apply(std::span<const vca::AudioPortConfigurationRequest> requests) {
  last_requests.assign(requests.begin(), requests.end());
  for (const auto& r : requests) {
    if (r.port_index != 0 || r.channel_count < 1 || r.channel_count > 2) return false;
  }
  return true;
}

Status FakeAudioPorts::apply(std::span<const vca::AudioPortConfigurationRequest> requests) {
  // The hook runs before validation and before the channel count changes, so a host call made
  // inside it sees the old layout. can_apply then overwrites last_requests.
  if (during_apply) during_apply();
  if (!can_apply(requests)) return PluginError::message("unsupported port layout");
  // Every request writes the same atomic, so when input and output both appear the last request's
  // count wins.
  for (const auto& r : requests) channel_count.store(r.channel_count);
  return {};
}

std::optional<vca::NotePortInfo> FakeNotePorts::get(std::uint32_t index, bool is_input) {
  // Only output index 0 exists, which matches count() reporting no input ports.
  if (is_input || index != 0) return std::nullopt;
  return vca::NotePortInfo{3, "Notes Out", 1, 1};
}

bool FakeGui::is_api_supported(vca::GuiConfig config) {
  calls.emplace_back("is_api_supported");
  // Only embedded Win32 is supported, which is also the one configuration get_preferred_api
  // offers.
  return config.api == vca::GuiApi::Win32 && !config.is_floating;
}

std::optional<vca::GuiConfig> FakeGui::get_preferred_api() {
  calls.emplace_back("get_preferred_api");
  return vca::GuiConfig{vca::GuiApi::Win32, false};
}

Status FakeGui::create(vca::GuiConfig config) {
  calls.emplace_back("create");
  // A floating request fails before created is set, so created keeps the last accepted
  // configuration.
  if (config.is_floating) return PluginError::message("unsupported GUI configuration");
  created = config;
  return {};
}

void FakeGui::destroy() {
  calls.emplace_back("destroy");
  destroyed->fetch_add(1);
}

Status FakeGui::set_scale(double scale) {
  calls.emplace_back("set_scale");
  // Written as !(scale > 0) so NaN is refused along with zero and negatives.
  if (!(scale > 0.0)) return PluginError::invalid_parameter();
  return {};
}

Result<vca::GuiSize> FakeGui::get_size() {
  calls.emplace_back("get_size");
  return vca::GuiSize{1320, 860};
}

std::optional<vca::ResizeHints> FakeGui::get_resize_hints() {
  calls.emplace_back("get_resize_hints");
  return vca::ResizeHints{true, true, false, 0, 0};
}

Result<vca::GuiSize> FakeGui::adjust_size(vca::GuiSize size) {
  calls.emplace_back("adjust_size");
  // Raises each side to at least 1100 by 720 and never shrinks: {800, 900} becomes {1100, 900}.
  return vca::GuiSize{std::max<std::uint32_t>(size.width, 1100), std::max<std::uint32_t>(size.height, 720)};
}

Status FakeGui::set_size(vca::GuiSize) {
  calls.emplace_back("set_size");
  return {};
}

Status FakeGui::set_parent(vca::ParentWindow window) {
  calls.emplace_back("set_parent");
  parent = window;
  return {};
}

Status FakeGui::show() {
  calls.emplace_back("show");
  // The gesture is queued before during_show runs, so a callback that re-enters finds the gain
  // edit already sent. With no queue, nothing is sent.
  if (edits != nullptr) {
    edits->begin_gesture(kGainParamId);
    edits->set_value(kGainParamId, 0.5);
    edits->end_gesture(kGainParamId);
  }
  if (during_show) during_show();
  return {};
}

Status FakeGui::hide() {
  calls.emplace_back("hide");
  // hide records its name and always answers requires_inactive.
  return PluginError::requires_inactive();
}

Status FakeRender::set(vca::RenderMode mode) {
  // Only offline mode is refused; any other mode succeeds.
  if (mode == vca::RenderMode::Offline) return PluginError::message("offline rendering is not supported");
  return {};
}

namespace {

// Runs one channel pair through the gain in 32-bit floats, changing the gain
// at the offsets of the value events. Both sample types meet here.
template <typename In, typename Out>
void run_gain(const In* in, Out* out, std::uint32_t from, std::uint32_t to, float gain) noexcept {
  // Indices cover [from, to) of the whole buffer, so callers pass frame offsets within the block.
  // A null input writes silence. Each sample goes through float before the cast to Out, so 64-bit
  // buffers are computed at 32-bit precision.
  for (std::uint32_t i = from; i < to; ++i) {
    const float x = in != nullptr ? static_cast<float>(in[i]) : 0.0f;
    out[i] = static_cast<Out>(x * gain);
  }
}

}  // namespace

Result<vca::ProcessStatus> FakeProcessor::process(vca::ProcessContext& context) {
  // The hook runs before the fault and fail checks, so a test can hold the processor busy even on
  // a call that then fails. processed counts only calls that get past both checks.
  if (during_process) during_process();
  if (fault) throw std::runtime_error("fake processor fault");
  if (fail) return PluginError::invalid_state();
  processed.fetch_add(1);

  const std::uint32_t frames = context.frames;
  const clap_abi::clap_audio_buffer* input = context.audio.inputs.empty() ? nullptr : &context.audio.inputs[0];
  const clap_abi::clap_audio_buffer* output =
      context.audio.outputs.empty() ? nullptr : &context.audio.outputs[0];
  // With no buffers at all there is nothing to render, and the processor asks to sleep.
  if (input == nullptr && output == nullptr) return vca::ProcessStatus::Sleep;
  auto pair_or_error = vca::audio_buffers_sample_type(input, output, frames);
  // A buffer layout that the sample-type check refuses becomes invalid_state instead of being
  // processed.
  if (std::holds_alternative<vca::AudioBufferError>(pair_or_error)) return PluginError::invalid_state();
  const auto& pair = std::get<vca::PortPairBuffers>(pair_or_error);

  float gain = static_cast<float>(values_->gain.load(std::memory_order_relaxed));
  std::uint32_t position = 0;
  // Renders from position up to end, clamped to frames. An end at or before position does nothing,
  // so an event earlier than the last one changes the gain from the current position on.
  auto run_until = [&](std::uint32_t end) {
    end = std::min(end, frames);
    if (end <= position) return;
    for (std::uint32_t ch = 0; ch < pair.output.count; ++ch) {
      // When the output has more channels than the input, the last input channel is reused: mono
      // in and stereo out feed input 0 to both outputs. With no input channels, silence is
      // written.
      const std::uint32_t in_ch = pair.input.count == 0 ? 0 : std::min(ch, pair.input.count - 1);
      if (pair.sample_type == vca::SampleType::F32) {
        run_gain(pair.input.count ? pair.input.data32[in_ch] : static_cast<float*>(nullptr), pair.output.data32[ch],
                 position, end, gain);
      } else {
        run_gain(pair.input.count ? pair.input.data64[in_ch] : static_cast<double*>(nullptr), pair.output.data64[ch],
                 position, end, gain);
      }
    }
    position = end;
  };

  while (auto event = context.input_events.next()) {
    // Only this thread writes seen_count, so a relaxed read of its own last store is enough. The
    // release store below lets a reader that acquires the count see the filled slot.
    const std::uint32_t n = seen_count.load(std::memory_order_relaxed);
    SeenEvent seen_event;
    // The kind is the variant index, so tests compare it with the positions of vca::InputEvent's
    // alternatives.
    seen_event.kind = static_cast<std::uint32_t>(event->index());
    std::visit(
        [&](const auto& e) {
          using E = std::decay_t<decltype(e)>;
          // A transport event keeps its time inside the transport struct; every other event has
          // its own time field.
          if constexpr (std::is_same_v<E, vca::events::TransportEvent>) {
            seen_event.time = e.transport.time;
          } else {
            seen_event.time = e.time;
          }
          if constexpr (std::is_base_of_v<vca::events::ParamFields, E>) {
            seen_event.id = e.param_id;
            seen_event.value = e.value;
          }
          // For note events the key is stored as the id and the velocity as the value.
          if constexpr (std::is_base_of_v<vca::events::NoteFields, E>) {
            seen_event.id = static_cast<std::uint32_t>(e.key);
            seen_event.value = e.velocity;
          }
        },
        *event);
    // After 64 events, later ones are no longer recorded but are still applied.
    if (n < seen.size()) {
      seen[n] = seen_event;
      seen_count.store(n + 1, std::memory_order_release);
    }
    // A gain change first renders up to its offset with the old gain, then switches. With 128
    // frames and a value of 0.5 at time 32, frames 0..31 use the old gain and 32..127 use 0.5. The
    // value is stored too, so get_value and later blocks see it.
    if (const auto* v = std::get_if<vca::events::ParamValue>(&*event); v != nullptr && v->param_id == kGainParamId) {
      run_until(v->time);
      values_->gain.store(v->value, std::memory_order_relaxed);
      gain = static_cast<float>(v->value);
    }
  }
  // Renders what is left after the last event, or the whole block when there were no events.
  run_until(frames);
  return vca::ProcessStatus::Continue;
}

// params_object, state_object and every processor activate makes all share the core's values.
FakeCore::FakeCore(CoreOptions options, vca::CreationBundle bundle, std::shared_ptr<CoreRecord> record)
    : options_(options), record_(std::move(record)) {
  params_object = std::make_shared<FakeParams>(values);
  state_object = std::make_shared<FakeState>(values);
  // The bundle is copied under the record's mutex because tests read the record from their own
  // thread.
  std::lock_guard lock(record_->mutex);
  record_->host_context = bundle.host_context;
  record_->parameter_edits = bundle.parameter_edits;
  record_->host_gui = bundle.host_gui;
  record_->host_state = bundle.host_state;
  // Gives the GUI the adapter's edit queue, so show sends its gesture through it.
  gui_object->edits = bundle.parameter_edits;
}

// The record is shared with the test and outlives the core, so destroyed can still be read after
// the adapter drops the core.
FakeCore::~FakeCore() {
  std::lock_guard lock(record_->mutex);
  record_->destroyed = true;
}

Result<std::unique_ptr<vca::Processor>> FakeCore::activate(const vca::ActivateArgs& args) {
  std::lock_guard lock(record_->mutex);
  // The arguments are recorded even when activation is set to fail.
  record_->activations.push_back(args);
  if (options_.fail_activate) return PluginError::message("sample rate not supported");
  auto processor = std::make_unique<FakeProcessor>(values);
  // A non-owning pointer to the processor the adapter now holds; deactivate clears it.
  record_->processor = processor.get();
  return std::unique_ptr<vca::Processor>(std::move(processor));
}

Status FakeCore::deactivate(std::unique_ptr<vca::Processor> processor) {
  std::lock_guard lock(record_->mutex);
  ++record_->deactivations;
  record_->processor = nullptr;
  // The processor is destroyed before fail_deactivate is checked, so even a failed deactivate
  // leaves no processor installed.
  processor.reset();
  if (options_.fail_deactivate) return PluginError::requires_inactive();
  return {};
}

template <typename T, typename U>
static std::shared_ptr<T> offer(bool offered, const std::shared_ptr<U>& object) {
  return offered ? std::shared_ptr<T>(object) : nullptr;
}

std::shared_ptr<vca::PluginAudioPorts> FakeCore::audio_ports() {
  return offer<vca::PluginAudioPorts>(options_.audio_ports, ports_object);
}
std::shared_ptr<vca::PluginConfigurableAudioPorts> FakeCore::configurable_audio_ports() {
  return offer<vca::PluginConfigurableAudioPorts>(options_.configurable_audio_ports, ports_object);
}
std::shared_ptr<vca::PluginNotePorts> FakeCore::note_ports() {
  // Note ports, render, tail and latency get a new object on each call, unlike the extensions kept
  // as members.
  return options_.note_ports ? std::make_shared<FakeNotePorts>() : nullptr;
}
std::shared_ptr<vca::PluginParams> FakeCore::params() {
  return offer<vca::PluginParams>(options_.params, params_object);
}
std::shared_ptr<vca::PluginState> FakeCore::state() { return offer<vca::PluginState>(options_.state, state_object); }
std::shared_ptr<vca::PluginGui> FakeCore::gui() { return offer<vca::PluginGui>(options_.gui, gui_object); }
std::shared_ptr<vca::PluginRender> FakeCore::render() {
  return options_.render ? std::make_shared<FakeRender>() : nullptr;
}
std::shared_ptr<vca::PluginTail> FakeCore::tail() { return options_.tail ? std::make_shared<FakeTail>() : nullptr; }
std::shared_ptr<vca::PluginLatency> FakeCore::latency() {
  return options_.latency ? std::make_shared<FakeLatency>() : nullptr;
}

// inits and last_path are set before the delay and the throw, so even a throwing init shows that
// it ran. init_finished is set only after the delay, and only when nothing was thrown.
Status FakeEntryProduct::init(std::optional<std::string_view> plugin_path) {
  inits.fetch_add(1);
  last_path = plugin_path ? std::optional<std::string>(std::string(*plugin_path)) : std::nullopt;
  if (init_delay.count() > 0) std::this_thread::sleep_for(init_delay);
  if (init_throws) throw std::runtime_error("boom");
  init_finished = true;
  return init_result;
}

vca::PluginDescriptor FakeEntryProduct::gain_descriptor() {
  // Static storage keeps the feature array alive after the function returns, since the descriptor
  // refers to it.
  static constexpr vca::PluginFeature kFeatures[] = {vca::PluginFeature::AudioEffect, vca::PluginFeature::Stereo};
  vca::PluginDescriptor d;
  d.id = kPluginId;
  d.name = "Fake Gain";
  d.vendor = "Example";
  d.url = "https://example.com/fake-gain";
  d.manual_url = "https://example.com/fake-gain/manual";
  d.support_url = "https://example.com/support";
  d.version = "0.0.1";
  d.description = "A gain used to test the adapter";
  d.features = kFeatures;
  return d;
}

std::optional<vca::PluginDescriptor> FakeEntryProduct::descriptor(std::uint32_t index) const {
  if (index >= descriptors.size()) return std::nullopt;
  return descriptors[index];
}

std::unique_ptr<vca::PluginCore> FakeEntryProduct::create(std::string_view plugin_id,
                                                          vca::CreationBundle bundle) const {
  // Every call is counted, including calls that give no core. Only the exact gain id gets a core,
  // and each core shares next_record until a test replaces it.
  creates.fetch_add(1);
  if (give_no_core || plugin_id != kPluginId) return nullptr;
  auto core = std::make_unique<FakeCore>(next_options, std::move(bundle), next_record);
  // Not owning: it is valid only while the returned core lives.
  last_core = core.get();
  return core;
}

FakeEntryProduct& fake_entry_product() {
  // One product per process, built on the first call.
  static FakeEntryProduct product;
  return product;
}

}  // namespace veva_clap_adapter_testing
