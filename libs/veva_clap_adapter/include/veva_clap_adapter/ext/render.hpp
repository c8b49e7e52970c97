/*
 * Lets the product report whether it must process in hard real time, and switch between realtime
 * and offline rendering.
 */
#pragma once

#include <cstdint>

#include "veva_clap_adapter/result.hpp"

namespace veva_clap_adapter {

enum class RenderMode : std::uint8_t { Realtime = 0, Offline = 1 };

class PluginRender {
 public:
  virtual ~PluginRender() = default;
  virtual bool has_hard_realtime_requirement() = 0;
  virtual Status set(RenderMode mode) = 0;
};

}  // namespace veva_clap_adapter
