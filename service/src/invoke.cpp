#include <algorithm>

#include <fmt/format.h>

#include "ostrel_service/state.hpp"
#include "service_proto/coding.hpp"

namespace ostrel_service {

namespace sp = service_proto;

void ReplySlot::deliver(sp::Response response) {
  const std::lock_guard lock(mutex_);
  if (!answer_) answer_ = std::move(response);
  ready_.notify_all();
}

void ReplySlot::close() {
  const std::lock_guard lock(mutex_);
  closed_ = true;
  ready_.notify_all();
}

std::optional<sp::Response> ReplySlot::wait_until(Clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  ready_.wait_until(lock, deadline, [&] { return answer_.has_value() || closed_; });
  return std::move(answer_);
}

namespace {

sp::Response error(std::uint64_t id, std::string message) { return sp::response::Error{id, std::move(message)}; }

void remove_pending(ServiceState& state, std::uint64_t forward_id) {
  const std::lock_guard lock(state.pending_mutex);
  state.pending.erase(forward_id);
}

}  // namespace

sp::Response forward_invoke(ServiceState& state, const sp::request::Invoke& invoke, Clock::duration timeout) {
  const auto deadline = Clock::now() + timeout;
  {
    const std::lock_guard lock(state.instances_mutex);
    const auto record = state.instances.find(invoke.instance);
    if (record == state.instances.end())
      return error(invoke.id, fmt::format("no instance {} is registered", invoke.instance));
    const auto& abilities = record->second.abilities;
    if (std::find(abilities.begin(), abilities.end(), invoke.ability) == abilities.end())
      return error(invoke.id, fmt::format("instance {} does not declare ability {}", invoke.instance, invoke.ability));
  }
  LineSender target;
  {
    const std::lock_guard lock(state.connections_mutex);
    const auto entry = state.connections.find(invoke.instance);
    if (entry != state.connections.end()) target = entry->second;
  }
  if (!target)
    return error(invoke.id, fmt::format("instance {} has no open connection", invoke.instance));

  // Callers choose their ids and may collide; the target sees an id of ours,
  // unique for the life of the service, and the answer is mapped back to the
  // caller's id when it is relayed.
  const std::uint64_t forward_id = state.next_forward_id.fetch_add(1, std::memory_order_relaxed);
  auto slot = std::make_shared<ReplySlot>();
  {
    const std::lock_guard lock(state.pending_mutex);
    state.pending[forward_id] = PendingInvoke{invoke.id, slot};
  }

  sp::request::Invoke forwarded = invoke;
  forwarded.id = forward_id;
  if (!target.send(sp::write_request(forwarded))) {
    remove_pending(state, forward_id);
    return error(invoke.id, fmt::format("instance {} went away", invoke.instance));
  }

  auto answer = slot->wait_until(deadline);
  remove_pending(state, forward_id);
  if (!answer) return error(invoke.id, "instance did not answer within 30s");
  return std::move(*answer);
}

void route_answer(ServiceState& state, sp::Response answer) {
  std::uint64_t* id = nullptr;
  if (auto* invoked = std::get_if<sp::response::Invoked>(&answer)) id = &invoked->id;
  else if (auto* err = std::get_if<sp::response::Error>(&answer); err && err->id) id = &*err->id;
  if (id == nullptr) return;  // nothing to match it with

  const std::lock_guard lock(state.pending_mutex);
  const auto entry = state.pending.find(*id);
  if (entry == state.pending.end()) return;  // late, or never ours
  *id = entry->second.caller_id;
  entry->second.slot->deliver(std::move(answer));
  state.pending.erase(entry);
}

}  // namespace ostrel_service
