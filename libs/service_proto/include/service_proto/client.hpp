#pragma once

// The plug-in side of the room: one client per active instance keeps a TCP
// connection to the local room service, registers the instance, publishes its
// latest analysis and answers the invocations forwarded to it. It runs on a
// client thread of its own plus one publisher thread per connection; the
// audio side only writes the lock-free AnalysisSlot.
//
// Every wait of these threads (connect, read, send, the wait for a turn to
// write, publish cycle, retry pause) is ended by stop(), whatever the room
// does, and the ServiceClient joins them when it goes, so no thread outlives
// the instance or the library and dropping the client returns promptly.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "service_proto/analysis_slot.hpp"
#include "service_proto/messages.hpp"

namespace service_proto {

inline constexpr std::string_view DEFAULT_SERVICE_ADDR = "127.0.0.1:7421";
inline constexpr std::string_view kServiceBindVariable = "OSTREL_AUDIO_SERVICE_BIND";

// An ability's answer: a result value, or an error text.
struct AbilityAnswer {
  static AbilityAnswer value(Value v) { return {true, std::move(v), {}}; }
  static AbilityAnswer error(std::string text) { return {false, Value(), std::move(text)}; }
  bool ok = true;
  Value result;
  std::string message;
};

// Called on the client thread, one invocation at a time, with the ability's
// name and its args. `running` turns false when the client is being stopped:
// a long ability should give up then (its answer will not be sent).
using AbilityHandler =
    std::function<AbilityAnswer(std::string_view ability, const Value& args, const std::atomic<bool>& running)>;

struct ClientOptions {
  std::chrono::milliseconds connect_timeout{2000};
  std::chrono::milliseconds retry_pause{5000};
  std::chrono::milliseconds publish_cycle{50};
  std::chrono::milliseconds silent_interval{1000};
  // A publication of the current slot when nothing else went out this long,
  // so that the service does not evict an instance that is merely quiet.
  std::chrono::milliseconds keep_alive{3000};
  // A gap this long since the last line the service got means it may have
  // evicted the instance (its limit is 10 s): register again first.
  std::chrono::milliseconds assume_forgotten_after{9000};
  // The connection's send buffer in bytes; 0 leaves the system's size.
  // Tests make it small so that a room that stops reading fills the
  // connection at once.
  int send_buffer_bytes = 0;
};

// "{product}-{pid}-{counter}-{ns since 1970}".
std::string make_instance_id(std::string_view product);

class ServiceClient {
 public:
  ServiceClient(const ServiceClient&) = delete;
  ServiceClient& operator=(const ServiceClient&) = delete;
  // Stops the client and joins its threads.
  ~ServiceClient();

  const std::string& instance_id() const { return instance_id_; }
  const std::shared_ptr<AnalysisSlot>& analysis() const { return analysis_; }
  bool running() const { return running_->load(); }
  // Whether the service's registered reply came on the current connection.
  bool connected() const { return connected_->load(); }
  // Whether the client thread was started (false: the handle is inert).
  bool started() const { return thread_.joinable(); }

  // Clears `running` and wakes every wait; returns at once.
  void stop() noexcept;
  // stop(), then waits for the client thread (and through it the publisher).
  void join() noexcept;

  struct Shared;

 private:
  friend std::unique_ptr<ServiceClient> spawn_client(std::string address, InstanceContext context,
                                                     std::vector<std::string> abilities,
                                                     std::shared_ptr<const AbilityHandler> handler,
                                                     ClientOptions options);
  ServiceClient() = default;

  std::string instance_id_;
  std::shared_ptr<AnalysisSlot> analysis_;
  std::shared_ptr<std::atomic<bool>> running_;
  std::shared_ptr<std::atomic<bool>> connected_;
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

// The address from OSTREL_AUDIO_SERVICE_BIND (verbatim when set and valid
// UTF-8), else DEFAULT_SERVICE_ADDR.
std::string service_address();

std::unique_ptr<ServiceClient> start_client(InstanceContext context, std::vector<std::string> abilities,
                                            std::shared_ptr<const AbilityHandler> handler);
std::unique_ptr<ServiceClient> spawn_client(std::string address, InstanceContext context,
                                            std::vector<std::string> abilities,
                                            std::shared_ptr<const AbilityHandler> handler,
                                            ClientOptions options = {});

}  // namespace service_proto
