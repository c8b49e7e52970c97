/*
 * Interface through which a plug-in reports its latency, counted in samples.
 */
#pragma once

#include <cstdint>

namespace veva_clap_adapter {

class PluginLatency {
 public:
  virtual ~PluginLatency() = default;
  virtual std::uint32_t get() = 0;  // samples
};

}  // namespace veva_clap_adapter
