#pragma once

// The native end of a page receiver (window.Channel). Messages carry an index
// from a counter shared by every copy; small ones go inline in a script,
// large ones are parked in the channel data store and fetched by the page.
// Every copy sends an end marker when it is released.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "pellamy_run_loop/deferred_call.hpp"
#include "rir/command.hpp"
#include "rir/error.hpp"
#include "rir/webview.hpp"

namespace rir {

class Channel {
 public:
  // Envelopes shorter than this go inline in the script.
  static constexpr std::size_t kInlineLimit = 8192;

  Channel(WebView view, std::uint32_t id);
  Channel(const Channel& other);
  Channel& operator=(const Channel& other);
  // A moved-from channel is no longer a value and sends nothing.
  Channel(Channel&& other) noexcept;
  Channel& operator=(Channel&& other) noexcept;
  ~Channel();

  // Reads "__CHANNEL__:<id>" from the call's arguments under the key.
  static std::variant<Channel, ArgumentError> from_command_arg(CommandArgument argument);

  ChannelStatus send(const Json& message) const;
  // Sends the end marker with the counter's current value.
  ChannelStatus close() const;

  std::uint32_t id() const { return id_; }
  std::uint32_t sent() const { return counter_->load(std::memory_order_relaxed); }

 private:
  WebView view_;
  std::shared_ptr<std::atomic<std::uint32_t>> counter_;
  std::uint32_t id_;
  bool live_ = true;
};

template <>
struct ArgumentReader<Channel> {
  static std::variant<Channel, ArgumentError> read(CommandArgument argument) {
    return Channel::from_command_arg(std::move(argument));
  }
};

// The GUI-thread call that sends one message and then releases its copy of
// the channel (which sends its end marker). Dropped silently when there is
// no live run loop on the calling thread.
pellamy_run_loop::DeferredCall channel_send_task(Json message, Channel channel);

}  // namespace rir
