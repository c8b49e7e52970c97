#pragma once

// The room protocol's messages and records, shared by the room service and
// every room client. Plain data: the coding lives in coding.hpp.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace service_proto {

inline constexpr std::uint32_t PROTOCOL_VERSION = 1;

// Level that stands for silence in bands_db, lufs and peak_db.
inline constexpr float kSilenceDb = -200.0f;

inline constexpr std::size_t kBandCount = 15;

// Any JSON value (ability arguments and results). Numbers read as integers
// stay integers (number_unsigned / number_integer), every other number is a
// double; objects keep their keys in ascending byte order.
using Value = nlohmann::json;

namespace detail {
struct JsonTextAccess;
}

// An ability's arguments or result as it travels: one checked JSON value held
// as its compact text in the protocol's layout (object members in ascending
// byte order of their keys, a repeated key keeping its last value, numbers in
// the protocol's layouts), the text write_value would give for its tree. It
// costs about its text, however many values it holds, and is relayed as it
// is. value() gives the tree where a program needs one.
class JsonText {
 public:
  // null.
  JsonText() = default;
  // The value in the protocol's layout.
  JsonText(const Value& value);  // NOLINT: a value is one, written out
  template <class T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, JsonText> && !std::is_same_v<std::remove_cvref_t<T>, Value> &&
             std::is_constructible_v<Value, T>)
  JsonText(T&& value) : JsonText(Value(std::forward<T>(value))) {}  // NOLINT

  const std::string& text() const { return text_; }
  // The tree of the value: integers stay integers, every other number is a
  // double, as it was read.
  Value value() const;

  friend bool operator==(const JsonText&, const JsonText&) = default;

 private:
  friend struct detail::JsonTextAccess;
  std::string text_ = "null";
};

struct TrackAnalysis {
  std::array<float, kBandCount> bands_db{};
  float lufs = 0.0f;
  float peak_db = 0.0f;
  float crest_db = 0.0f;
  float width = 0.0f;
  std::uint64_t revision = 0;

  friend bool operator==(const TrackAnalysis&, const TrackAnalysis&) = default;
};

struct InstanceContext {
  std::string product;
  std::optional<std::string> track_name;
  std::optional<std::string> host;
  std::optional<std::string> project_id;

  friend bool operator==(const InstanceContext&, const InstanceContext&) = default;
};

struct InstanceSummary {
  std::string instance;
  InstanceContext context;
  std::vector<std::string> abilities;
  std::optional<TrackAnalysis> analysis;

  friend bool operator==(const InstanceSummary&, const InstanceSummary&) = default;
};

namespace request {

struct Register {
  std::uint32_t protocol = PROTOCOL_VERSION;
  std::string instance;
  InstanceContext context;
  std::vector<std::string> abilities;
  friend bool operator==(const Register&, const Register&) = default;
};

struct Publish {
  std::string instance;
  TrackAnalysis analysis;
  friend bool operator==(const Publish&, const Publish&) = default;
};

struct Snapshot {
  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

struct Invoke {
  std::uint64_t id = 0;
  std::string instance;
  std::string ability;
  JsonText args;
  friend bool operator==(const Invoke&, const Invoke&) = default;
};

struct Unregister {
  std::string instance;
  friend bool operator==(const Unregister&, const Unregister&) = default;
};

}  // namespace request

namespace response {

struct Registered {
  std::uint32_t protocol = PROTOCOL_VERSION;
  friend bool operator==(const Registered&, const Registered&) = default;
};

struct Snapshot {
  std::vector<InstanceSummary> instances;
  std::optional<TrackAnalysis> mix;
  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

struct Invoked {
  std::uint64_t id = 0;
  JsonText result;
  friend bool operator==(const Invoked&, const Invoked&) = default;
};

struct Ok {
  friend bool operator==(const Ok&, const Ok&) = default;
};

struct Error {
  std::optional<std::uint64_t> id;
  std::string message;
  friend bool operator==(const Error&, const Error&) = default;
};

}  // namespace response

using Request = std::variant<request::Register, request::Publish, request::Snapshot, request::Invoke,
                             request::Unregister>;
using Response = std::variant<response::Registered, response::Snapshot, response::Invoked, response::Ok,
                              response::Error>;

}  // namespace service_proto
