#pragma once

// The preamble every host-callable function on an instance shares: the
// failure guard, the instance behind the host's plugin pointer, and the line
// the caller logs (through `missing`, on the log path its thread allows) when
// the pointer holds no instance of ours.

#include "veva_clap_adapter/guard.hpp"
#include "veva_clap_adapter/instance.hpp"

namespace veva_clap_adapter {

// `body(instance)` under the failure guard, or `missing()` and `failure`
// when there is no instance.
template <typename R, typename Missing, typename Body>
R with_instance(const clap_abi::clap_plugin* plugin, R failure, Missing&& missing, Body&& body) noexcept {
  return run_guarded(failure, [&]() -> R {
    PluginInstance* instance = instance_of(plugin);
    if (instance == nullptr) {
      missing();
      return failure;
    }
    return body(instance);
  });
}

// The same for functions that return nothing.
template <typename Missing, typename Body>
void with_instance_void(const clap_abi::clap_plugin* plugin, Missing&& missing, Body&& body) noexcept {
  run_guarded_void([&] {
    PluginInstance* instance = instance_of(plugin);
    if (instance == nullptr) {
      missing();
      return;
    }
    body(instance);
  });
}

}  // namespace veva_clap_adapter
