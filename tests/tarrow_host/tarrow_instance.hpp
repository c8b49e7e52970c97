#pragma once

// One Quillon Tarrow instance loaded from the built .clap, with the host-side
// calls the tests repeat: parameter reads and flushes, save and load through
// memory streams, and stereo or mono process calls.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "clap_abi/clap_abi.hpp"
#include "clap_test_host/driver.hpp"
#include "clap_test_host/host.hpp"

namespace tarrow_host {

inline constexpr char kPluginId[] = "com.quillon.tarrow";
inline constexpr std::uint32_t kParamCount = 85;

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }
inline std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The host's params table; the plug-in may ask for a flush or a rescan.
inline const clap_abi::clap_host_params kHostParams{
    [](const clap_abi::clap_host*, std::uint32_t) {},
    [](const clap_abi::clap_host*, clap_abi::clap_id, std::uint32_t) {},
    [](const clap_abi::clap_host*) {},
};

class TarrowInstance {
 public:
  TarrowInstance() {
    host_.offer_extension(clap_abi::CLAP_EXT_PARAMS, &kHostParams);
    std::string error;
    instance_ = clap_test_host::PluginInstance::create(QUILLON_TARROW_CLAP_PATH, kPluginId, host_, error);
    if (instance_ == nullptr) {
      ADD_FAILURE() << error;
      return;
    }
    params_ = instance_->extension<clap_abi::clap_plugin_params>(clap_abi::CLAP_EXT_PARAMS);
    state_ = instance_->extension<clap_abi::clap_plugin_state>(clap_abi::CLAP_EXT_STATE);
  }

  bool ok() const { return instance_ != nullptr && params_ != nullptr && state_ != nullptr; }
  const clap_abi::clap_plugin* plugin() const { return instance_->plugin(); }
  const clap_abi::clap_plugin_params& params() const { return *params_; }
  const clap_abi::clap_plugin_state& state() const { return *state_; }

  double value(std::uint32_t id) const {
    double v = -1.0;
    EXPECT_TRUE(params_->get_value(plugin(), id, &v)) << "id " << id;
    return v;
  }
  std::array<double, kParamCount> values() const {
    std::array<double, kParamCount> all{};
    for (std::uint32_t id = 0; id < kParamCount; ++id) all[id] = value(id);
    return all;
  }

  // Host automation outside processing: one flush with the given events.
  void flush(const clap_test_host::InputEventList& events) const {
    clap_test_host::OutputEventList out;
    params_->flush(plugin(), events.list(), out.list());
  }
  void set(std::uint32_t id, double normalized) const {
    clap_test_host::InputEventList events;
    events.param_value(0, id, normalized);
    flush(events);
  }

  // tuner.mute (id 84) silences the output; tests that listen to the chain
  // make sure it is off, whatever an earlier step set.
  void unmute() const { set(84, 0.0); }

  std::optional<Bytes> save(std::size_t max_chunk = SIZE_MAX) const {
    clap_test_host::MemoryOStream out(max_chunk);
    if (!state_->save(plugin(), out.stream())) return std::nullopt;
    return out.bytes;
  }
  bool load(const Bytes& bytes, std::size_t max_chunk = SIZE_MAX,
            std::optional<std::size_t> fail_at = std::nullopt) const {
    clap_test_host::MemoryIStream in(bytes, max_chunk, fail_at);
    return state_->load(plugin(), in.stream());
  }

  bool activate(double rate, std::uint32_t max_frames = 4096) const {
    if (!plugin()->activate(plugin(), rate, 1, max_frames)) return false;
    return plugin()->start_processing(plugin());
  }
  void deactivate() const {
    plugin()->stop_processing(plugin());
    plugin()->deactivate(plugin());
  }

  // One process call: `input` per input channel (each the block's length),
  // `output_channels` output channels of the same sample type.
  template <typename Sample>
  std::vector<std::vector<Sample>> process(const std::vector<std::vector<Sample>>& input,
                                           std::uint32_t output_channels,
                                           const clap_test_host::InputEventList& events,
                                           clap_abi::clap_process_status* status = nullptr) const {
    const auto frames = static_cast<std::uint32_t>(input.empty() ? 0 : input[0].size());
    clap_test_host::AudioPortBuffers<Sample> in(static_cast<std::uint32_t>(input.size()), frames);
    in.channels = input;
    clap_test_host::AudioPortBuffers<Sample> out(output_channels, frames);
    auto in_buffer = in.buffer();
    auto out_buffer = out.buffer();
    clap_test_host::OutputEventList out_events;
    const auto s = clap_test_host::process_block(plugin(), frames, &in_buffer, &out_buffer, events, out_events);
    if (status != nullptr) {
      *status = s;
    } else {
      EXPECT_EQ(s, clap_abi::CLAP_PROCESS_CONTINUE);
    }
    return out.channels;
  }
  template <typename Sample>
  std::vector<std::vector<Sample>> process(const std::vector<std::vector<Sample>>& input,
                                           std::uint32_t output_channels) const {
    clap_test_host::InputEventList none;
    return process(input, output_channels, none);
  }

 private:
  clap_test_host::TestHost host_{"tarrow-test-host"};
  std::unique_ptr<clap_test_host::PluginInstance> instance_;
  const clap_abi::clap_plugin_params* params_ = nullptr;
  const clap_abi::clap_plugin_state* state_ = nullptr;
};

// A guitar-like test signal: two partials with a slow decay, amplitude < 1.
template <typename Sample = float>
std::vector<Sample> test_signal(std::size_t frames, double rate = 48000.0, std::size_t offset = 0) {
  std::vector<Sample> s(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i + offset) / rate;
    s[i] = static_cast<Sample>(static_cast<float>(0.4 * std::sin(2.0 * M_PI * 110.0 * t) +
                                                  0.2 * std::sin(2.0 * M_PI * 330.0 * t + 0.3)));
  }
  return s;
}

}  // namespace tarrow_host
