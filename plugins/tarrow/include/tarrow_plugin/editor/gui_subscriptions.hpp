#pragma once

// The page channels an instance's editor has subscribed, and the broadcast
// that pushes one message to every channel of one kind. Deliveries always go
// through the GUI thread's run loop, also when the broadcast runs there, so a
// message never reaches the page from inside the broadcasting call and the
// messages of successive broadcasts reach a channel in broadcast order.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "rir/channel.hpp"
#include "rir/command.hpp"

namespace tarrow_plugin {

enum class SubscriptionKind : std::uint8_t { Parameters = 0, UiState = 1 };

class GuiSubscriptions {
 public:
  GuiSubscriptions() = default;
  GuiSubscriptions(const GuiSubscriptions&) = delete;
  GuiSubscriptions& operator=(const GuiSubscriptions&) = delete;
  ~GuiSubscriptions() = default;

  // Ids count up from 1 and are never reused by this registry, also across
  // clear(). One channel may be subscribed under several ids and then gets
  // every message once per id.
  std::uint64_t subscribe(SubscriptionKind kind, rir::Channel channel);

  // Releases the channel (which ends it on the page); an unknown id is no error.
  void unsubscribe(std::uint64_t id);

  // Releases every subscription of both kinds; the id counter goes on.
  void clear();

  // Posts a copy of the message to every channel subscribed with `kind`.
  void broadcast(SubscriptionKind kind, rir::Json message);

  // Subscriptions held now (all kinds).
  std::size_t size() const;

 private:
  struct Entry {
    SubscriptionKind kind;
    rir::Channel channel;
  };

  std::atomic<std::uint64_t> next_id_{1};
  mutable std::mutex mutex_;
  std::unordered_map<std::uint64_t, Entry> entries_;
};

// Queues the delivery of one message to one channel on the GUI thread's run
// loop: there the channel sends it and then its copy is released, which ends
// the channel with the count after this message. Without a run loop, or
// when the loop is gone, both are released unsent.
void post_channel_message(rir::Json message, rir::Channel channel);

}  // namespace tarrow_plugin
