#include <algorithm>

#include <fmt/format.h>

#include "ostrel_service/state.hpp"
#include "service_proto/coding.hpp"
#include "service_proto/framing.hpp"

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

sp::Response forward_invoke(ServiceState& state, sp::request::Invoke invoke, Clock::duration timeout) {
  const auto deadline = Clock::now() + timeout;
  {
    const std::lock_guard lock(state.instances_mutex);
    const auto record = state.instances.find(invoke.instance);
    if (record == state.instances.end())
      return error(invoke.id, fmt::format("no instance {} is registered", invoke.instance));
    const auto& abilities = record->second.registration->abilities;
    if (std::find(abilities.begin(), abilities.end(), invoke.ability) == abilities.end())
      return error(invoke.id, fmt::format("instance {} does not declare ability {}", invoke.instance, invoke.ability));
  }
  LineSender target;
  {
    const std::lock_guard lock(state.connections_mutex);
    const auto entry = state.connections.find(invoke.instance);
    if (entry != state.connections.end()) target = entry->second.sender;
  }
  if (!target)
    return error(invoke.id, fmt::format("instance {} has no open connection", invoke.instance));

  // Callers choose their ids and may collide; the target sees an id of ours,
  // unique for the life of the service, and the answer is mapped back to the
  // caller's id when it is relayed.
  const std::uint64_t caller_id = invoke.id;
  const std::string instance = invoke.instance;
  const std::uint64_t forward_id = state.next_forward_id.fetch_add(1, std::memory_order_relaxed);
  invoke.id = forward_id;
  // The args move into the message and are gone once it is encoded: the
  // forwarded line is the only copy held during the wait.
  std::string line = sp::write_request(sp::Request(std::move(invoke)));
  // Re-encoding may lengthen a line (the positional form becomes the object
  // form, 1e15 becomes 1000000000000000.0). A room client drops its
  // connection on a line over the limit, so such a line would knock the
  // target out of the room and leave the caller waiting for nothing.
  if (line.size() > sp::kMaxLineBytes)
    return error(caller_id, fmt::format("invoke for instance {} is too long to forward", instance));

  auto slot = std::make_shared<ReplySlot>();
  {
    const std::lock_guard lock(state.pending_mutex);
    state.pending[forward_id] = PendingInvoke{caller_id, slot, target.queue()};
  }
  // From here on the entry must go whatever happens, a failed allocation included.
  struct RemovePending {
    ServiceState& state;
    std::uint64_t id;
    ~RemovePending() { remove_pending(state, id); }
  } remove_on_exit{state, forward_id};

  // A target that reads nothing fills its queue; that must cost this invoke,
  // not the target its connection: anyone could otherwise knock an instance
  // out of the room by flooding it with invokes.
  switch (target.offer(std::move(line))) {
    case LineSender::Offer::Queued:
      break;
    case LineSender::Offer::WouldNotFit:
      return error(caller_id, fmt::format("instance {} is not reading; invoke not forwarded", instance));
    case LineSender::Offer::WriterEnded:
      return error(caller_id, fmt::format("instance {} went away", instance));
  }

  auto answer = slot->wait_until(deadline);
  if (!answer) return error(caller_id, "instance did not answer within 30s");
  // Written again for the caller (its own id, our number layout), an answer
  // within the line limit may come out longer; a room client drops its
  // connection on such a line, so the caller is told instead.
  if (sp::write_response(*answer).size() > sp::kMaxLineBytes)
    return error(caller_id, fmt::format("answer from instance {} is too long to relay", instance));
  return std::move(*answer);
}

void route_answer(ServiceState& state, sp::Response answer, const void* from_queue) {
  std::uint64_t* id = nullptr;
  if (auto* invoked = std::get_if<sp::response::Invoked>(&answer)) id = &invoked->id;
  else if (auto* err = std::get_if<sp::response::Error>(&answer); err && err->id) id = &*err->id;
  if (id == nullptr) return;  // nothing to match it with

  const std::lock_guard lock(state.pending_mutex);
  const auto entry = state.pending.find(*id);
  if (entry == state.pending.end()) return;  // late, or never ours
  // An answer from any other connection is dropped like an unknown id; the
  // entry stays for the target's own answer.
  if (entry->second.target_queue != from_queue) return;
  *id = entry->second.caller_id;
  entry->second.slot->deliver(std::move(answer));
  state.pending.erase(entry);
}

}  // namespace ostrel_service
