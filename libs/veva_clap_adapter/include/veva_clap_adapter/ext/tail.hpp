#pragma once

#include <cstdint>

namespace veva_clap_adapter {

// Hosts may ask from the audio thread: get must not block.
class PluginTail {
 public:
  virtual ~PluginTail() = default;
  virtual std::uint32_t get() = 0;  // samples, passed to the host unchanged
};

}  // namespace veva_clap_adapter
