/*
 * Describes one main input port and one main output port that share a channel count held in an
 * atomic, and lets the host switch that count between mono and stereo. get reads the count.
 * can_apply and apply both pass the requests through accepted_count, and only apply stores the
 * result. apply logs a warning when it rejects a request and a debug line when it applies one.
 */
#include <fmt/format.h>

#include "tarrow_plugin/extensions.hpp"
#include "veva_log/log.hpp"

namespace tarrow_plugin {

using veva_clap_adapter::AudioPortConfigurationRequest;
using veva_clap_adapter::AudioPortInfo;
using veva_clap_adapter::AudioPortType;

namespace {
constexpr std::string_view kPortsTarget = "tarrow_plugin::plugin::audio_ports";
}

// Only index 0 exists on each side: the input gets id 1 and the output id 2. The port type follows
// the count, so 1 is mono, 2 is stereo and any other count is other.
std::optional<AudioPortInfo> AudioPortsExtension::get(std::uint32_t index, bool is_input) {
  if (index != 0) return std::nullopt;
  const std::uint32_t channels = channel_count_->load(std::memory_order_relaxed);
  AudioPortInfo info;
  info.id = is_input ? 1 : 2;
  info.name = is_input ? "Main In" : "Main Out";
  info.is_main = true;
  info.channel_count = channels;
  info.port_type = channels == 1 ? AudioPortType::Mono : channels == 2 ? AudioPortType::Stereo : AudioPortType::Other;
  return info;
}

// Both sides start at the current count and each request overrides its own side, so a request for
// only one side must match the other side's current count. For example, with a current count of 2,
// a single mono input request gives in 1 and out 2 and is rejected, while mono requests for both
// sides give 1.
std::optional<std::uint32_t> ConfigurableAudioPortsExtension::accepted_count(
    std::span<const AudioPortConfigurationRequest> requests) const {
  const std::uint32_t current = channel_count_->load(std::memory_order_relaxed);
  std::uint32_t in = current, out = current;
  for (const auto& r : requests) {
    if (r.port_index != 0) return std::nullopt;
    // A request passes with 2 channels unless it is typed mono, or with 1 channel unless it is
    // typed stereo.
    const bool stereo_ok = r.channel_count == 2 && r.port_type != AudioPortType::Mono;
    const bool mono_ok = r.channel_count == 1 && r.port_type != AudioPortType::Stereo;
    if (!stereo_ok && !mono_ok) return std::nullopt;
    (r.is_input ? in : out) = r.channel_count;
  }
  if (in != out) return std::nullopt;
  return in;
}

bool ConfigurableAudioPortsExtension::can_apply(std::span<const AudioPortConfigurationRequest> requests) {
  return accepted_count(requests).has_value();
}

veva_clap_adapter::Status ConfigurableAudioPortsExtension::apply(
    std::span<const AudioPortConfigurationRequest> requests) {
  const std::uint32_t current = channel_count_->load(std::memory_order_relaxed);
  const auto next = accepted_count(requests);
  if (!next) {
    veva_log::warn(kPortsTarget,
                   fmt::format("rejecting unsupported audio port configuration: request_count={}, "
                               "current_channel_count={}",
                               requests.size(), current));
    return veva_clap_adapter::PluginError::invalid_state();
  }
  veva_log::debug(kPortsTarget, fmt::format("applying audio port configuration: previous_channel_count={}, "
                                            "channel_count={}",
                                            current, *next));
  channel_count_->store(*next, std::memory_order_relaxed);
  return veva_clap_adapter::success();
}

}  // namespace tarrow_plugin
