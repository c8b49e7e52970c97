#pragma once

// The plug-in core's answers to the host's parameter, port and latency
// questions.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tarrow_dsp/chain.hpp"
#include "tarrow_plugin/param_store.hpp"
#include "veva_clap_adapter/ext/audio_ports.hpp"
#include "veva_clap_adapter/ext/latency.hpp"
#include "veva_clap_adapter/ext/params.hpp"

namespace tarrow_plugin {

// The host's description of parameter `id`; nothing for ids of 85 and above.
// Only the bypass and the switches are flagged stepped and enum: their host
// range 0..1 holds exactly their two steps. The stepped continuous rows
// (transpose, modes, mic models, division) keep a plain 0..1 range at the
// host, because a host that honours the stepped flag treats the value as an
// integer and could then reach only their first and last entries.
std::optional<veva_clap_adapter::HostParamInfo> host_param_info(std::uint32_t id);

// (display name, normalised value) for ids [a, b) whose name is in `by_name`.
std::vector<std::pair<std::string, double>> normalized_values_by_name(
    const std::vector<std::pair<std::string, float>>& by_name, std::uint32_t a, std::uint32_t b);

class ParamsExtension final : public veva_clap_adapter::PluginParams {
 public:
  explicit ParamsExtension(std::shared_ptr<ParamStore> store) : store_(std::move(store)) {}

  std::uint32_t count() override { return PARAM_COUNT; }
  std::optional<veva_clap_adapter::HostParamInfo> get_info(std::uint32_t index) override {
    return host_param_info(index);
  }
  veva_clap_adapter::Result<double> get_value(std::uint32_t param_id) override;
  veva_clap_adapter::Status flush(veva_clap_adapter::InputEvents& events) override;
  veva_clap_adapter::Result<std::string> value_to_text(std::uint32_t param_id, double value) override;
  veva_clap_adapter::Result<double> text_to_value(std::uint32_t param_id, std::string_view text) override;

 private:
  std::shared_ptr<ParamStore> store_;
};

// Applies one host parameter value (normalised) to the store; returns the
// store position and the plain value written, or nothing for ids >= 85 and
// values that are not finite.
struct AppliedParam {
  std::uint32_t id;
  float plain;
};
std::optional<AppliedParam> apply_host_param_value(ParamStore& store, std::uint32_t id, double normalized);

class AudioPortsExtension final : public veva_clap_adapter::PluginAudioPorts {
 public:
  explicit AudioPortsExtension(std::shared_ptr<std::atomic<std::uint32_t>> channel_count)
      : channel_count_(std::move(channel_count)) {}
  std::uint32_t count(bool) override { return 1; }
  std::optional<veva_clap_adapter::AudioPortInfo> get(std::uint32_t index, bool is_input) override;

 private:
  std::shared_ptr<std::atomic<std::uint32_t>> channel_count_;
};

class ConfigurableAudioPortsExtension final : public veva_clap_adapter::PluginConfigurableAudioPorts {
 public:
  explicit ConfigurableAudioPortsExtension(std::shared_ptr<std::atomic<std::uint32_t>> channel_count)
      : channel_count_(std::move(channel_count)) {}
  bool can_apply(std::span<const veva_clap_adapter::AudioPortConfigurationRequest> requests) override;
  veva_clap_adapter::Status apply(std::span<const veva_clap_adapter::AudioPortConfigurationRequest> requests) override;

 private:
  std::optional<std::uint32_t> accepted_count(
      std::span<const veva_clap_adapter::AudioPortConfigurationRequest> requests) const;
  std::shared_ptr<std::atomic<std::uint32_t>> channel_count_;
};

class LatencyExtension final : public veva_clap_adapter::PluginLatency {
 public:
  // The chain's pure delay (its oversampling), the same with every switch and
  // in bypass.
  std::uint32_t get() override { return static_cast<std::uint32_t>(tarrow_dsp::Chain::kLatency); }
};

}  // namespace tarrow_plugin
