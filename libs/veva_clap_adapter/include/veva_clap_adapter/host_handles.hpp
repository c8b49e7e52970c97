#pragma once

#include <cstdint>

#include "veva_clap_adapter/result.hpp"

namespace veva_clap_adapter {

// The handles through which the product reports editor activity to the host
// without knowing the CLAP ABI. The adapter builds them from the host's
// extensions at instance creation; a host without an extension still gets a
// working handle whose calls are skipped or fail with a fixed message.
// They are shared (std::shared_ptr): each context keeps the clones it needs.

// Parameter-edit queue: editor gestures and values that the adapter turns into
// host output events at the next process or parameter flush. Main thread.
class ParameterEdits {
 public:
  virtual ~ParameterEdits() = default;
  virtual void begin_gesture(std::uint32_t param_id) = 0;
  virtual void set_value(std::uint32_t param_id, double value) = 0;
  virtual void end_gesture(std::uint32_t param_id) = 0;
};

class HostStateHandle {
 public:
  virtual ~HostStateHandle() = default;
  virtual void mark_dirty() = 0;
};

class HostGuiHandle {
 public:
  virtual ~HostGuiHandle() = default;
  virtual Status request_resize(std::uint32_t width, std::uint32_t height) = 0;
};

}  // namespace veva_clap_adapter
