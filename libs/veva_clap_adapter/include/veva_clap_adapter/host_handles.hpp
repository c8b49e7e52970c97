#pragma once

#include <cstdint>
#include <optional>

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

// The host's ways of running the editor's GUI-thread events where there is no
// message window (POSIX hosts): watching descriptors (posix-fd-support) or a
// periodic call (timer-support). Main thread. A host without one of the
// extensions answers false for it.
class HostLoopHandle {
 public:
  virtual ~HostLoopHandle() = default;
  virtual bool can_watch_fds() const = 0;
  // Watches `fd` for reading; false when the host refused.
  virtual bool register_fd(int fd) = 0;
  virtual bool unregister_fd(int fd) = 0;
  virtual bool can_run_timers() const = 0;
  // A timer calling back every `period_ms`; its id, or nothing when refused.
  virtual std::optional<std::uint32_t> register_timer(std::uint32_t period_ms) = 0;
  virtual bool unregister_timer(std::uint32_t timer_id) = 0;
};

}  // namespace veva_clap_adapter
