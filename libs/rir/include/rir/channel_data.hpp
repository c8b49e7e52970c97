#pragma once

// Large channel messages wait here until the page fetches them through the
// "rir-channel" scheme. One store per process.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "rir/http.hpp"

namespace rir {

struct ChannelPayload {
  enum class Kind { Json, Bytes };
  Kind kind = Kind::Json;
  std::string data;
};

class ChannelDataStore {
 public:
  // A page that never fetches (closed, reloaded, or failing) would otherwise
  // leave its payloads here until the process ends: past these limits the
  // oldest payloads are dropped, and their late fetches get 404.
  static constexpr std::size_t kMaxPayloads = 1024;
  static constexpr std::size_t kMaxBytes = 256u * 1024 * 1024;

  explicit ChannelDataStore(std::size_t max_payloads = kMaxPayloads, std::size_t max_bytes = kMaxBytes)
      : max_payloads_(max_payloads), max_bytes_(max_bytes) {}

  static ChannelDataStore& instance();
  // The next channel data id: 1 first, wrapping after 4294967295.
  static std::uint32_t next_id();

  void put(std::uint32_t id, ChannelPayload payload);
  std::optional<ChannelPayload> take(std::uint32_t id);
  void remove(std::uint32_t id);

  std::size_t size() const;
  std::size_t bytes() const;

 private:
  void erase_locked(std::map<std::uint32_t, ChannelPayload>::iterator it);

  std::size_t max_payloads_;
  std::size_t max_bytes_;
  mutable std::mutex mutex_;
  std::map<std::uint32_t, ChannelPayload> payloads_;
  std::deque<std::uint32_t> order_;  // the stored ids, oldest first
  std::size_t bytes_ = 0;
};

// Reads an unsigned 32-bit decimal: an optional "+", then digits only.
std::optional<std::uint32_t> parse_channel_number(std::string_view text);

// The "rir-channel" scheme: GET /fetch with X-Channel-Data-Id hands out a
// stored payload once.
void channel_protocol_handler(const HttpRequest& request, const Responder& responder);

}  // namespace rir
