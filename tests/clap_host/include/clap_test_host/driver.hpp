#pragma once

// What a test needs to drive a loaded plug-in like a DAW's audio and state
// code does: one plug-in instance, event lists with records at sample
// offsets, planar audio ports of 32- or 64-bit samples, a process call, and
// in-memory state streams that can hand out data in small chunks or fail.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "clap_abi/events.hpp"
#include "clap_abi/plugin.hpp"
#include "clap_abi/process.hpp"
#include "clap_abi/stream.hpp"
#include "clap_test_host/host.hpp"
#include "clap_test_host/module.hpp"

namespace clap_test_host {

// The input list a host passes to process or flush; records are copied.
class InputEventList {
 public:
  InputEventList();
  InputEventList(const InputEventList&) = delete;
  InputEventList& operator=(const InputEventList&) = delete;

  template <typename Record>
  void add(const Record& record) {
    std::vector<std::uint64_t> words((sizeof record + 7) / 8);
    std::memcpy(words.data(), &record, sizeof record);
    records_.push_back(std::move(words));
  }
  // A parameter-value event for `id` at sample `time` (normalised value).
  void param_value(std::uint32_t time, std::uint32_t id, double value);
  void clear() { records_.clear(); }
  std::size_t size() const { return records_.size(); }
  const clap_abi::clap_input_events* list() const { return &list_; }

 private:
  // 8-byte aligned storage: records hold doubles and pointers.
  std::vector<std::vector<std::uint64_t>> records_;
  clap_abi::clap_input_events list_{};
};

// The output list; refuses records beyond `capacity`.
class OutputEventList {
 public:
  explicit OutputEventList(std::size_t capacity = 1 << 16);
  OutputEventList(const OutputEventList&) = delete;
  OutputEventList& operator=(const OutputEventList&) = delete;

  std::size_t size() const { return records_.size(); }
  const clap_abi::clap_event_header& header(std::size_t i) const {
    return *reinterpret_cast<const clap_abi::clap_event_header*>(records_[i].data());
  }
  void clear() { records_.clear(); }
  const clap_abi::clap_output_events* list() const { return &list_; }

 private:
  std::size_t capacity_;
  std::vector<std::vector<std::uint64_t>> records_;
  clap_abi::clap_output_events list_{};
};

// One audio port's planar channels of `Sample` (float or double).
template <typename Sample>
class AudioPortBuffers {
 public:
  AudioPortBuffers(std::uint32_t channel_count, std::uint32_t frames)
      : channels(channel_count, std::vector<Sample>(frames, Sample{0})) {}

  // The record for process: pointers into `channels` as they are now.
  clap_abi::clap_audio_buffer buffer() {
    pointers_.clear();
    for (auto& c : channels) pointers_.push_back(c.data());
    clap_abi::clap_audio_buffer b{};
    if constexpr (sizeof(Sample) == sizeof(float)) {
      b.data32 = pointers_.data();
    } else {
      b.data64 = pointers_.data();
    }
    b.channel_count = static_cast<std::uint32_t>(channels.size());
    return b;
  }

  std::vector<std::vector<Sample>> channels;

 private:
  std::vector<Sample*> pointers_;
};

// One process call of `frames` frames over one input and one output port
// (either may be null for no port).
clap_abi::clap_process_status process_block(const clap_abi::clap_plugin* plugin, std::uint32_t frames,
                                            const clap_abi::clap_audio_buffer* input,
                                            clap_abi::clap_audio_buffer* output, const InputEventList& in_events,
                                            OutputEventList& out_events);

// A save target. Each write accepts at most `max_chunk` bytes; once
// `fail_after` bytes have been accepted every further write returns -1.
class MemoryOStream {
 public:
  explicit MemoryOStream(std::size_t max_chunk = SIZE_MAX, std::optional<std::size_t> fail_after = std::nullopt);
  MemoryOStream(const MemoryOStream&) = delete;
  MemoryOStream& operator=(const MemoryOStream&) = delete;

  const clap_abi::clap_ostream* stream() const { return &stream_; }
  std::vector<std::uint8_t> bytes;
  int write_calls = 0;

 private:
  std::size_t max_chunk_;
  std::optional<std::size_t> fail_after_;
  clap_abi::clap_ostream stream_{};
};

// A load source. Each read hands out at most `max_chunk` bytes; once
// `fail_at` bytes have been handed out the next read returns -1 instead of
// the rest (or of end of stream).
class MemoryIStream {
 public:
  explicit MemoryIStream(std::vector<std::uint8_t> content, std::size_t max_chunk = SIZE_MAX,
                         std::optional<std::size_t> fail_at = std::nullopt);
  MemoryIStream(const MemoryIStream&) = delete;
  MemoryIStream& operator=(const MemoryIStream&) = delete;

  const clap_abi::clap_istream* stream() const { return &stream_; }
  int read_calls = 0;

 private:
  std::vector<std::uint8_t> content_;
  std::size_t position_ = 0;
  std::size_t max_chunk_;
  std::optional<std::size_t> fail_at_;
  clap_abi::clap_istream stream_{};
};

// A loaded module with one created and initialised plug-in instance,
// destroyed (then the module unloaded) with this object.
class PluginInstance {
 public:
  // Null with `error` set when any step fails.
  static std::unique_ptr<PluginInstance> create(const std::filesystem::path& path, const std::string& plugin_id,
                                                const TestHost& host, std::string& error);
  ~PluginInstance();
  PluginInstance(const PluginInstance&) = delete;
  PluginInstance& operator=(const PluginInstance&) = delete;

  const clap_abi::clap_plugin* plugin() const { return plugin_; }
  Module& module() { return *module_; }
  template <typename Table>
  const Table* extension(const char* id) const {
    return static_cast<const Table*>(plugin_->get_extension(plugin_, id));
  }

 private:
  PluginInstance() = default;
  std::unique_ptr<Module> module_;
  const clap_abi::clap_plugin* plugin_ = nullptr;
};

}  // namespace clap_test_host
