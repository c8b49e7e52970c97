#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "veva_clap_adapter/result.hpp"

namespace veva_clap_adapter {

class InputEvents;  // the adapter's reader over a host input event list

struct HostParamInfo {
  std::uint32_t id = 0;
  std::string_view name;
  std::string_view module;
  double min_value = 0.0;
  double max_value = 0.0;
  double default_value = 0.0;
  // In CLAP bit order (is_stepped is bit 0, is_enum bit 16).
  bool is_stepped = false;
  bool is_periodic = false;
  bool is_hidden = false;
  bool is_readonly = false;
  bool is_bypass = false;
  bool is_automatable = false;
  bool is_automatable_per_note_id = false;
  bool is_automatable_per_key = false;
  bool is_automatable_per_channel = false;
  bool is_automatable_per_port = false;
  bool is_modulatable = false;
  bool is_modulatable_per_note_id = false;
  bool is_modulatable_per_key = false;
  bool is_modulatable_per_channel = false;
  bool is_modulatable_per_port = false;
  bool requires_process = false;
  bool is_enum = false;
};

// Called from the main thread and (flush, get_value) the audio thread.
class PluginParams {
 public:
  virtual ~PluginParams() = default;
  virtual std::uint32_t count() = 0;
  virtual std::optional<HostParamInfo> get_info(std::uint32_t index) = 0;
  virtual Result<double> get_value(std::uint32_t param_id) = 0;
  virtual Status flush(InputEvents& events) = 0;
  virtual Result<std::string> value_to_text(std::uint32_t param_id, double value) = 0;
  virtual Result<double> text_to_value(std::uint32_t param_id, std::string_view text) = 0;
};

}  // namespace veva_clap_adapter
