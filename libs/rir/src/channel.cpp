/*
 * Sends JSON messages from native code to a page over a numbered channel. Copies share one atomic
 * counter, so messages sent through any copy are numbered in one sequence; the page gets each
 * message with its index and, from close, an end marker that gives the count. Small envelopes are
 * delivered inline; larger messages are parked in ChannelDataStore and fetched by the page over
 * the rir-channel scheme.
 */
#include "rir/channel.hpp"

#include "pellamy_run_loop/run_loop.hpp"
#include "rir/channel_data.hpp"
#include "rir/script_text.hpp"
#include "strict_json/strict_json.hpp"

namespace rir {
namespace {

constexpr std::string_view kPrefix = "__CHANNEL__:";

}  // namespace

Channel::Channel(WebView view, std::uint32_t id)
    : view_(std::move(view)), counter_(std::make_shared<std::atomic<std::uint32_t>>(0)), id_(id) {}

Channel::Channel(const Channel& other) : view_(other.view_), counter_(other.counter_), id_(other.id_), live_(other.live_) {}

Channel& Channel::operator=(const Channel& other) {
  if (this != &other) {
    // A live channel being overwritten first tells the page it has ended.
    if (live_) (void)close();
    view_ = other.view_;
    counter_ = other.counter_;
    id_ = other.id_;
    live_ = other.live_;
  }
  return *this;
}

Channel::Channel(Channel&& other) noexcept
    : view_(std::move(other.view_)), counter_(std::move(other.counter_)), id_(other.id_), live_(other.live_) {
  // Only the destination may close the channel now; the moved-from one sends nothing when
  // destroyed.
  other.live_ = false;
}

Channel& Channel::operator=(Channel&& other) noexcept {
  if (this != &other) {
    if (live_) (void)close();
    view_ = std::move(other.view_);
    counter_ = std::move(other.counter_);
    id_ = other.id_;
    live_ = other.live_;
    other.live_ = false;
  }
  return *this;
}

Channel::~Channel() {
  if (live_) (void)close();
}

std::variant<Channel, ArgumentError> Channel::from_command_arg(CommandArgument argument) {
  const Json* value = detail::find_argument(argument);
  if (!value) return ArgumentError{"Missing channel argument '" + std::string(argument.key) + "'"};
  if (!value->is_string()) {
    return ArgumentError{std::string("Failed to deserialize channel ID: invalid type: ") + value->type_name() +
                         ", expected a string"};
  }
  const std::string& text = value->get_ref<const std::string&>();
  // The value must start with the prefix; for example "__CHANNEL__:7" gives id 7, while "7" alone
  // or "__CHANNEL__" with no number is refused.
  if (text.size() < kPrefix.size() || text.compare(0, kPrefix.size(), kPrefix) != 0) {
    return ArgumentError{"Invalid channel value '" + text + "', expected a string in the '" + std::string(kPrefix) +
                         "ID' format"};
  }
  auto id = parse_channel_number(std::string_view(text).substr(kPrefix.size()));
  if (!id) return ArgumentError{"Failed to parse channel ID: " + ChannelError::invalid_channel_id(text).text()};
  return Channel(std::move(argument.webview), *id);
}

ChannelStatus Channel::send(const Json& message) const {
  // Indexes start at 0 and each send takes the next, even when delivery then fails, so the page
  // can tell a gap from a reorder.
  const std::uint32_t index = counter_->fetch_add(1, std::memory_order_relaxed);
  const std::string body = script_json(message);
  std::string envelope;
  envelope.reserve(128);
  envelope += "{\"message\":";
  envelope += body;
  envelope += ",\"index\":";
  envelope += std::to_string(index);
  envelope += '}';
  // Envelopes of kInlineLimit bytes or more take the fetch path below.
  if (envelope.size() < kInlineLimit) {
    if (auto error = view_.deliver(id_, std::move(envelope))) return ChannelError::from(*error);
    return std::nullopt;
  }
  // The page fetches the bare message; the script itself stays small.
  const std::uint32_t data_id = ChannelDataStore::next_id();
  // The stored text is the bare message, not the envelope: the index travels in the fetch script
  // instead.
  ChannelDataStore::instance().put(data_id, ChannelPayload{ChannelPayload::Kind::Json, strict_json::dump(message)});
  if (auto error = view_.evaluate_fetch_script(channel_fetch_script(id_, index, data_id), data_id)) {
    return ChannelError::from(*error);
  }
  return std::nullopt;
}

ChannelStatus Channel::close() const {
  // The counter's current value is the number of indexes handed out: after sends with indexes 0
  // and 1, the marker says index 2.
  const std::string marker =
      "{\"end\":true,\"index\":" + std::to_string(counter_->load(std::memory_order_relaxed)) + "}";
  if (auto error = view_.deliver(id_, marker)) return ChannelError::from(*error);
  return std::nullopt;
}

pellamy_run_loop::DeferredCall channel_send_task(Json message, Channel channel) {
  return [message = std::move(message), channel = std::move(channel)]() mutable {
    // Moving the channel into the call ties its lifetime to this call, so its destructor runs here
    // and not whenever the task object is destroyed.
    Channel held = std::move(channel);
    // With no run loop on this thread, the message is dropped without being sent.
    if (!pellamy_run_loop::RunLoop::current()) return;
    (void)held.send(message);
  };
}

}  // namespace rir
