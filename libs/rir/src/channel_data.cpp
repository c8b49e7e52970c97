/*
 * Keeps large channel payloads in memory until the page fetches them, and answers those fetches.
 * put stores a payload under an id from next_id, evicting the oldest ones when the count or byte
 * limits are passed; take hands a payload out once and removes it; channel_protocol_handler maps a
 * request carrying X-Channel-Data-Id on /fetch to take. One mutex guards the map, the insertion
 * order list and the byte total, which must stay consistent with each other.
 */
#include "rir/channel_data.hpp"

#include <algorithm>
#include <atomic>

namespace rir {

ChannelDataStore& ChannelDataStore::instance() {
  static ChannelDataStore store;
  return store;
}

std::uint32_t ChannelDataStore::next_id() {
  // Ids start at 1 and only grow, so an id is not reused until the 32-bit counter wraps.
  static std::atomic<std::uint32_t> counter{1};
  return counter.fetch_add(1, std::memory_order_relaxed);
}

// The insertion order is kept exact (a list of at most max_payloads ids), so
// eviction always drops the payload that has waited longest.
void ChannelDataStore::erase_locked(std::map<std::uint32_t, ChannelPayload>::iterator it) {
  bytes_ -= it->second.data.size();
  if (auto at = std::find(order_.begin(), order_.end(), it->first); at != order_.end()) order_.erase(at);
  payloads_.erase(it);
}

void ChannelDataStore::put(std::uint32_t id, ChannelPayload payload) {
  std::lock_guard lock(mutex_);
  // Storing under an id already present replaces the old payload and moves the id to the back of
  // the order.
  if (auto it = payloads_.find(id); it != payloads_.end()) erase_locked(it);
  bytes_ += payload.data.size();
  payloads_.emplace(id, std::move(payload));
  order_.push_back(id);
  // The payload just stored is never dropped, even when it alone is over.
  while ((payloads_.size() > max_payloads_ || bytes_ > max_bytes_) && order_.size() > 1) {
    erase_locked(payloads_.find(order_.front()));
  }
}

std::optional<ChannelPayload> ChannelDataStore::take(std::uint32_t id) {
  std::lock_guard lock(mutex_);
  auto it = payloads_.find(id);
  if (it == payloads_.end()) return std::nullopt;
  ChannelPayload payload = std::move(it->second);
  // erase_locked subtracts the entry's size, so it must be zero here; otherwise bytes_ would drop
  // twice, and a moved-from string is not guaranteed to be empty.
  it->second.data.clear();
  bytes_ -= payload.data.size();
  erase_locked(it);
  return payload;
}

void ChannelDataStore::remove(std::uint32_t id) {
  std::lock_guard lock(mutex_);
  if (auto it = payloads_.find(id); it != payloads_.end()) erase_locked(it);
}

std::size_t ChannelDataStore::size() const {
  std::lock_guard lock(mutex_);
  return payloads_.size();
}

std::size_t ChannelDataStore::bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

std::optional<std::uint32_t> parse_channel_number(std::string_view text) {
  // One leading '+' is accepted; "" and "+" alone give nothing.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // value is at most 0xFFFFFFFF before each step, so value * 10 + 9 still fits in 64 bits;
    // "4294967296" is refused at its last digit.
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

void channel_protocol_handler(const HttpRequest& request, const Responder& responder) {
  // A CORS preflight gets an empty 200 with no payload lookup.
  if (request.method == "OPTIONS") {
    responder.respond(HttpResponse{200,
                                   {{"Access-Control-Allow-Origin", "*"},
                                    {"Access-Control-Allow-Methods", "GET, POST, OPTIONS"},
                                    {"Access-Control-Allow-Headers", "*"},
                                    {"Content-Length", "0"}},
                                   {}});
    return;
  }
  const HttpResponse not_found{404, {{"Content-Length", "0"}}, {}};
  if (request.path() != "/fetch") return responder.respond(not_found);
  const auto header = request.header("X-Channel-Data-Id");
  if (!header) return responder.respond(not_found);
  for (char c : *header) {
    // Only printable ASCII and tab are accepted; anything else gets the same 404 as a missing
    // payload.
    if (c != '\t' && (c < ' ' || c > '~')) return responder.respond(not_found);
  }
  const auto id = parse_channel_number(*header);
  if (!id) return responder.respond(not_found);
  // take removes the payload, so a second fetch of the same id gets 404.
  auto payload = ChannelDataStore::instance().take(*id);
  if (!payload) return responder.respond(not_found);
  const char* type = payload->kind == ChannelPayload::Kind::Json ? "application/json" : "application/octet-stream";
  responder.respond(HttpResponse{200,
                                 {{"Content-Type", type},
                                  {"Content-Length", std::to_string(payload->data.size())},
                                  {"Access-Control-Allow-Origin", "*"}},
                                 std::move(payload->data)});
}

}  // namespace rir
