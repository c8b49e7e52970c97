#include "tarrow_plugin/editor/gui_subscriptions.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "pellamy_run_loop/run_loop.hpp"

namespace tarrow_plugin {

std::uint64_t GuiSubscriptions::subscribe(SubscriptionKind kind, rir::Channel channel) {
  const std::uint64_t id = next_id_.fetch_add(1, std::memory_order_relaxed);
  std::lock_guard lock(mutex_);
  entries_.emplace(id, Entry{kind, std::move(channel)});
  return id;
}

void GuiSubscriptions::unsubscribe(std::uint64_t id) {
  // The channel's end marker is sent after the lock is released: releasing
  // talks to the webview, which has no business under our lock.
  std::optional<rir::Channel> released;
  {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return;
    released.emplace(std::move(it->second.channel));
    entries_.erase(it);
  }
}

void GuiSubscriptions::clear() {
  std::unordered_map<std::uint64_t, Entry> released;
  {
    std::lock_guard lock(mutex_);
    released.swap(entries_);
  }
}

void GuiSubscriptions::broadcast(SubscriptionKind kind, rir::Json message) {
  std::vector<rir::Channel> targets;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, entry] : entries_) {
      if (entry.kind == kind) targets.push_back(entry.channel);
    }
  }
  for (std::size_t i = 0; i < targets.size(); ++i) {
    // The last delivery can take the message itself.
    rir::Json copy = i + 1 < targets.size() ? message : std::move(message);
    post_channel_message(std::move(copy), std::move(targets[i]));
  }
}

std::size_t GuiSubscriptions::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

void post_channel_message(rir::Json message, rir::Channel channel) {
  const std::optional<pellamy_run_loop::RunLoopSender> sender = pellamy_run_loop::RunLoop::gui_sender();
  if (!sender) return;
  // A loop that is gone or shutting down releases the task unrun.
  (void)sender->send(rir::channel_send_task(std::move(message), std::move(channel)));
}

}  // namespace tarrow_plugin
