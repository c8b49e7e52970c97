#pragma once

// A host for the adapter's tests: records what the plug-in asks of it, holds
// input event lists, output event lists that take only so many events, and
// memory streams with chosen read/write sizes and failures.

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "clap_abi/ext/gui.hpp"
#include "clap_abi/ext/params.hpp"
#include "clap_abi/ext/state.hpp"
#include "clap_abi/process.hpp"
#include "clap_abi/stream.hpp"
#include "veva_log/sink.hpp"

namespace veva_clap_adapter_testing {

struct RecordingHost {
  RecordingHost();
  RecordingHost(const RecordingHost&) = delete;
  RecordingHost& operator=(const RecordingHost&) = delete;

  clap_abi::clap_host host{};
  std::string name = "Recording Host";
  bool offer_params = true;
  bool offer_state = true;
  bool offer_gui = true;
  bool accept_resize = true;

  clap_abi::clap_host_params params_ext{};
  clap_abi::clap_host_state state_ext{};
  clap_abi::clap_host_gui gui_ext{};

  std::atomic<int> flush_requests{0};
  std::vector<std::uint32_t> rescans;
  std::atomic<int> dirty_marks{0};
  std::vector<std::pair<std::uint32_t, std::uint32_t>> resize_requests;
  std::vector<std::string> asked_extensions;
  std::function<void()> on_request_flush;
};

// An input event list over copies of CLAP event records.
class InputList {
 public:
  InputList();
  template <typename Record>
  void add(const Record& record) {
    std::vector<std::uint8_t> bytes(sizeof record);
    std::memcpy(bytes.data(), &record, sizeof record);
    events_.push_back(std::move(bytes));
  }
  const clap_abi::clap_input_events* get() const { return &list_; }

 private:
  static std::uint32_t size(const clap_abi::clap_input_events* list);
  static const clap_abi::clap_event_header* at(const clap_abi::clap_input_events* list, std::uint32_t index);
  std::vector<std::vector<std::uint8_t>> events_;
  clap_abi::clap_input_events list_{};
};

// An output list that accepts the first `capacity` events and refuses the rest.
class OutputList {
 public:
  explicit OutputList(std::size_t capacity = 1024);
  const clap_abi::clap_output_events* get() const { return &list_; }
  std::size_t size() const { return events_.size(); }
  const clap_abi::clap_event_header& header(std::size_t i) const {
    return *reinterpret_cast<const clap_abi::clap_event_header*>(events_[i].data());
  }
  template <typename Record>
  Record as(std::size_t i) const {
    Record record{};
    std::memcpy(&record, events_[i].data(), std::min(sizeof record, events_[i].size()));
    return record;
  }
  std::size_t capacity;
  int refusals = 0;

 private:
  static bool push(const clap_abi::clap_output_events* list, const clap_abi::clap_event_header* event);
  std::vector<std::vector<std::uint8_t>> events_;
  clap_abi::clap_output_events list_{};
};

struct MemoryOStream {
  MemoryOStream();
  clap_abi::clap_ostream stream{};
  std::vector<std::uint8_t> data;
  std::uint64_t max_per_write = ~0ull;
  std::optional<std::int64_t> fail_with;  // returned by every write when set
  int writes = 0;
};

struct MemoryIStream {
  explicit MemoryIStream(std::vector<std::uint8_t> content = {});
  clap_abi::clap_istream stream{};
  std::vector<std::uint8_t> data;
  std::size_t position = 0;
  std::uint64_t max_per_read = ~0ull;
  std::optional<std::int64_t> claim;  // returned instead of the real count when set
  int reads = 0;
};

// The adapter's log lines: facade records as they are, ring records after a
// drain with their "[rt] seq=N " prefix taken off.
class LogSpy {
 public:
  bool facade(veva_log::Level level, std::string_view target, std::string_view message) const;
  bool ring(veva_log::Level level, std::string_view target, std::string_view message) const;
  // Every message for `target` (ring records included, without prefix).
  std::vector<std::string> messages(std::string_view target) const;
  void clear();

 private:
  std::vector<veva_log::CapturedRecord> drained() const;
  veva_log::ScopedLogCapture capture_;
};

}  // namespace veva_clap_adapter_testing
