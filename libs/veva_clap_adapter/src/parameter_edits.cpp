/*
 * Buffers editor parameter edits in a fixed ring under a mutex until the host takes them as output
 * events. begin_gesture, set_value and end_gesture each enqueue an edit and then ask the host to
 * flush. drain, called from the host's process or flush path, moves edits out oldest first and
 * never waits on the lock. Edits other than gesture ends stop kEndReserve slots short of the
 * capacity, leaving room to end a gesture when the queue is otherwise full. When full, a value
 * edit overwrites the newest queued value of its parameter, anything else is dropped, and one
 * warning is logged per overflow episode.
 */
#include <utility>

#include "log_format.hpp"
#include "veva_clap_adapter/host_bindings.hpp"

namespace veva_clap_adapter::params {
namespace {

using detail::Level;
using detail::logf;

constexpr std::string_view kTarget = "veva_clap_adapter::params";

// Used only in the overflow warning; a value outside the three enumerators reads as "unknown".
const char* kind_name(EditKind kind) noexcept {
  switch (kind) {
    case EditKind::GestureBegin: return "gesture_begin";
    case EditKind::Value: return "value";
    case EditKind::GestureEnd: return "gesture_end";
  }
  return "unknown";
}

// Edits carry no timestamp, so every event is placed at sample 0 of the block.
OutputEvent to_output_event(const ParameterEdit& edit) noexcept {
  switch (edit.kind) {
    case EditKind::GestureBegin: return events::GestureBegin{{0, edit.param_id}};
    case EditKind::GestureEnd: return events::GestureEnd{{0, edit.param_id}};
    case EditKind::Value: break;
  }
  events::ParamValue value;
  value.time = 0;
  value.param_id = edit.param_id;
  // -1 in note id, port, channel and key is CLAP's wildcard: the value applies to the parameter as
  // a whole.
  value.note_id = -1;
  value.port_index = -1;
  value.channel = -1;
  value.key = -1;
  value.value = edit.value;
  return value;
}

}  // namespace

// The host callbacks are copied once here; has_binding_ separates a missing host params extension
// from a missing single callback in the debug logs.
ParameterEditQueue::ParameterEditQueue(std::shared_ptr<HostLink> link, const clap_abi::clap_host_params* host_params)
    : link_(std::move(link)),
      has_binding_(host_params != nullptr),
      rescan_(host_params != nullptr ? host_params->rescan : nullptr),
      request_flush_(host_params != nullptr ? host_params->request_flush : nullptr),
      ring_(kCapacity) {}

void ParameterEditQueue::begin_gesture(std::uint32_t param_id) {
  enqueue({EditKind::GestureBegin, param_id, 0.0});
}

void ParameterEditQueue::set_value(std::uint32_t param_id, double value) {
  enqueue({EditKind::Value, param_id, value});
}

void ParameterEditQueue::end_gesture(std::uint32_t param_id) { enqueue({EditKind::GestureEnd, param_id, 0.0}); }

void ParameterEditQueue::enqueue(ParameterEdit edit) {
  bool dropped = false;
  bool report = false;
  {
    std::lock_guard lock(mutex_);
    // Gesture ends may fill the whole ring, while other edits stop kEndReserve slots short of it.
    const std::size_t limit = edit.kind == EditKind::GestureEnd ? kCapacity : kCapacity - kEndReserve;
    if (size_ < limit) {
      // Writes the slot just past the newest edit: with a capacity of 8, head 6 and size 3, it
      // writes slot 1.
      ring_[(head_ + size_) % kCapacity] = edit;
      ++size_;
    } else {
      bool merged = false;
      if (edit.kind == EditKind::Value) {
        // Replace the newest queued value of this parameter, but only when no
        // gesture edit of the same parameter follows it: order per id holds.
        for (std::size_t i = size_; i-- > 0;) {
          ParameterEdit& queued = ring_[(head_ + i) % kCapacity];
          // Walks from newest to oldest, and the first edit with the same id decides. A queued
          // value is overwritten, while a gesture edit stops the search and the new value is
          // dropped. For example, a queue of [begin 7, value 7, end 7] drops a new value 7 because
          // end 7 is the newest.
          if (queued.param_id != edit.param_id) continue;
          if (queued.kind == EditKind::Value) {
            queued.value = edit.value;
            merged = true;
          }
          break;
        }
      }
      dropped = !merged;
      // overflow_reported_ stays set until drain empties the queue, so a burst of drops logs only
      // once.
      if (dropped && !overflow_reported_) {
        overflow_reported_ = true;
        report = true;
      }
    }
  }
  // Logged after the lock is released, so the mutex is not held while the message is formatted.
  if (report) {
    logf(Level::Warn, kTarget,
         "parameter_edits.queue: queue full, dropping edits until the host drains it kind={} param_id={} capacity={}",
         kind_name(edit.kind), edit.param_id, kCapacity);
  }
  (void)dropped;
  // Runs even when the edit was dropped or merged, so the host keeps being asked to drain.
  request_flush();
}

void ParameterEditQueue::request_flush() {
  if (!has_binding_) {
    logf(Level::Debug, kTarget, "parameter_edits.request_flush: host params extension unavailable");
    return;
  }
  if (request_flush_ == nullptr) {
    logf(Level::Debug, kTarget, "parameter_edits.request_flush: host request_flush callback unavailable");
    return;
  }
  // request_flush_ is called only inside with_host; a false return is logged as the instance being
  // gone.
  if (!link_->with_host([this](const clap_abi::clap_host* host) { request_flush_(host); })) {
    logf(Level::Debug, kTarget, "parameter_edits.request_flush: plugin instance was destroyed");
  }
}

void ParameterEditQueue::drain(const OutputEvents& out) noexcept {
  // try_to_lock keeps the audio thread from waiting on an editor thread that holds the mutex; on
  // contention every edit waits for a later drain.
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) {
    detail::rt_log(Level::Debug, kTarget, "parameter_edits.drain: pending queue try_lock failed; retrying later");
    return;
  }
  while (size_ > 0) {
    const ParameterEdit& front = ring_[head_];
    // When the host's output list refuses an event, that edit stays at the front and the rest keep
    // their order for the next drain.
    if (!out.try_push(to_output_event(front))) break;
    head_ = (head_ + 1) % kCapacity;
    --size_;
  }
  // Only a full drain re-arms the overflow warning.
  if (size_ == 0) overflow_reported_ = false;
}

void ParameterEditQueue::rescan_values() {
  if (!has_binding_) {
    logf(Level::Debug, kTarget, "parameter_edits.rescan_values: host params extension unavailable");
    return;
  }
  if (rescan_ == nullptr) {
    logf(Level::Debug, kTarget, "parameter_edits.rescan_values: host rescan callback unavailable");
    return;
  }
  // CLAP_PARAM_RESCAN_VALUES asks the host to reread parameter values, not parameter info.
  if (!link_->with_host(
          [this](const clap_abi::clap_host* host) { rescan_(host, clap_abi::CLAP_PARAM_RESCAN_VALUES); })) {
    logf(Level::Debug, kTarget, "parameter_edits.rescan_values: plugin instance was destroyed");
  }
}

// Takes a snapshot copy under the lock, in queue order with the oldest edit first.
std::vector<ParameterEdit> ParameterEditQueue::pending() const {
  std::lock_guard lock(mutex_);
  std::vector<ParameterEdit> edits;
  edits.reserve(size_);
  for (std::size_t i = 0; i < size_; ++i) edits.push_back(ring_[(head_ + i) % kCapacity]);
  return edits;
}

}  // namespace veva_clap_adapter::params
