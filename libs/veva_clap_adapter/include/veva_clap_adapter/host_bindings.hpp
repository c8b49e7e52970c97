#pragma once

// The adapter's side of the three host handles: what each one keeps of the
// host's extensions and how it calls them.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "clap_abi/ext/gui.hpp"
#include "clap_abi/ext/params.hpp"
#include "clap_abi/ext/posix_fd_support.hpp"
#include "clap_abi/ext/state.hpp"
#include "clap_abi/ext/timer_support.hpp"
#include "veva_clap_adapter/events.hpp"
#include "veva_clap_adapter/host_link.hpp"
#include "veva_clap_adapter/host_handles.hpp"

namespace veva_clap_adapter {

namespace params {

enum class EditKind : std::uint32_t { GestureBegin = 0, Value = 1, GestureEnd = 2 };

struct ParameterEdit {
  EditKind kind = EditKind::Value;
  std::uint32_t param_id = 0;
  double value = 0.0;

  friend bool operator==(const ParameterEdit&, const ParameterEdit&) = default;
};

// The adapter's queue behind ParameterEdits. Producers (the editor, on the GUI
// thread) wait for the queue lock; the drain (audio thread in process, main
// thread in flush) only tries it and never allocates.
//
// The queue is bounded: its storage is reserved once. When a host never
// flushes, a value edit for a parameter whose newest queued edit is also a
// value replaces that value (the host still ends at the latest value); any
// other edit that does not fit is dropped with a warning. The last
// kEndReserve slots take only gesture ends, so a gesture that was begun can
// still be closed when the queue is nearly full.
class ParameterEditQueue final : public ParameterEdits {
 public:
  static constexpr std::size_t kCapacity = 4096;
  static constexpr std::size_t kEndReserve = 256;

  // `host_params` is the host's answer for "clap.params" (may be null).
  ParameterEditQueue(std::shared_ptr<HostLink> link, const clap_abi::clap_host_params* host_params);

  void begin_gesture(std::uint32_t param_id) override;
  void set_value(std::uint32_t param_id, double value) override;
  void end_gesture(std::uint32_t param_id) override;

  // Pushes queued edits into the host's list in order; an edit the host
  // refuses stays at the front, with everything after it, for the next drain.
  void drain(const OutputEvents& out) noexcept;

  // Asks the host to re-read every parameter value.
  void rescan_values();

  // The queued edits, oldest first (for inspection).
  std::vector<ParameterEdit> pending() const;

 private:
  void enqueue(ParameterEdit edit);
  void request_flush();

  std::shared_ptr<HostLink> link_;
  bool has_binding_;
  void (*rescan_)(const clap_abi::clap_host*, std::uint32_t);
  void (*request_flush_)(const clap_abi::clap_host*);

  mutable std::mutex mutex_;
  std::vector<ParameterEdit> ring_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
  bool overflow_reported_ = false;
};

}  // namespace params

namespace host_state {

class HostStateHandleImpl final : public HostStateHandle {
 public:
  HostStateHandleImpl(std::shared_ptr<HostLink> link, const clap_abi::clap_host_state* host_state);
  void mark_dirty() override;

 private:
  std::shared_ptr<HostLink> link_;
  void (*mark_dirty_)(const clap_abi::clap_host*);
};

}  // namespace host_state

class HostGuiHandleImpl final : public HostGuiHandle {
 public:
  HostGuiHandleImpl(std::shared_ptr<HostLink> link, const clap_abi::clap_host_gui* host_gui);
  Status request_resize(std::uint32_t width, std::uint32_t height) override;

 private:
  std::shared_ptr<HostLink> link_;
  bool (*request_resize_)(const clap_abi::clap_host*, std::uint32_t, std::uint32_t);
};

// Asks the host for "clap.posix-fd-support" and "clap.timer-support" the
// first time an editor needs them (main thread), not at creation.
class HostLoopHandleImpl final : public HostLoopHandle {
 public:
  explicit HostLoopHandleImpl(std::shared_ptr<HostLink> link);
  bool can_watch_fds() const override;
  bool register_fd(int fd) override;
  bool unregister_fd(int fd) override;
  bool can_run_timers() const override;
  std::optional<std::uint32_t> register_timer(std::uint32_t period_ms) override;
  bool unregister_timer(std::uint32_t timer_id) override;

 private:
  void bind() const;

  std::shared_ptr<HostLink> link_;
  mutable std::once_flag bound_;
  mutable bool (*register_fd_)(const clap_abi::clap_host*, int, clap_abi::clap_posix_fd_flags) = nullptr;
  mutable bool (*unregister_fd_)(const clap_abi::clap_host*, int) = nullptr;
  mutable bool (*register_timer_)(const clap_abi::clap_host*, std::uint32_t, clap_abi::clap_id*) = nullptr;
  mutable bool (*unregister_timer_)(const clap_abi::clap_host*, clap_abi::clap_id) = nullptr;
};

// The handles of one instance, made from the host's extensions.
struct HostHandles {
  std::shared_ptr<HostLink> link;
  std::shared_ptr<params::ParameterEditQueue> parameter_edits;
  std::shared_ptr<host_state::HostStateHandleImpl> state;
  std::shared_ptr<HostGuiHandleImpl> gui;
  // POSIX only (null elsewhere): the host's descriptor and timer support.
  std::shared_ptr<HostLoopHandleImpl> loop;
};

// Asks the host for "clap.params", "clap.state" and "clap.gui" (in that
// order) when it can be asked; a missing answer leaves a handle unbound.
HostHandles make_host_handles(const clap_abi::clap_host* host);

}  // namespace veva_clap_adapter
