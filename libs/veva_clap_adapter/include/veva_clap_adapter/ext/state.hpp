#pragma once

#include <cstdint>
#include <vector>

#include "veva_clap_adapter/result.hpp"

namespace veva_clap_adapter {

// The product produces and consumes the bytes; the adapter owns the streams.
class PluginState {
 public:
  virtual ~PluginState() = default;
  virtual Result<std::vector<std::uint8_t>> save() = 0;
  virtual Status load(std::vector<std::uint8_t> content) = 0;
};

}  // namespace veva_clap_adapter
