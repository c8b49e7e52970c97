/*
 * Builds the CLAP records a test hands to a plug-in: event lists, a process call and byte streams.
 * Each is a C table whose ctx points back at the C++ object, so the captureless lambdas stored in
 * it can reach that object's state. Input events are read back by index. Output events are copied
 * into word-aligned records up to a capacity. The memory streams move at most max_chunk bytes per
 * call and can be made to fail past a set byte count. PluginInstance loads a module, initialises
 * it, creates a plug-in from its factory and initialises that, and tears this down in reverse
 * order.
 */
#include "clap_test_host/driver.hpp"

#include <algorithm>
#include <cstring>

namespace clap_test_host {

using namespace clap_abi;

InputEventList::InputEventList() {
  // The lambdas cannot capture, so ctx is how they find this object; the list must stay at this
  // address while a plug-in holds the table.
  list_.ctx = this;
  list_.size = [](const clap_input_events* l) {
    return static_cast<std::uint32_t>(static_cast<const InputEventList*>(l->ctx)->records_.size());
  };
  list_.get = [](const clap_input_events* l, std::uint32_t i) -> const clap_event_header* {
    const auto& records = static_cast<const InputEventList*>(l->ctx)->records_;
    // An index past the end yields null rather than a read outside the records.
    if (i >= records.size()) return nullptr;
    return reinterpret_cast<const clap_event_header*>(records[i].data());
  };
}

void InputEventList::param_value(std::uint32_t time, std::uint32_t id, double value) {
  clap_event_param_value e{};
  e.header.size = sizeof e;
  e.header.time = time;
  e.header.space_id = CLAP_CORE_EVENT_SPACE_ID;
  e.header.type = CLAP_EVENT_PARAM_VALUE;
  e.param_id = id;
  // Minus one marks note id, port, channel and key as unspecified, so the value applies to the
  // parameter as a whole.
  e.note_id = -1;
  e.port_index = -1;
  e.channel = -1;
  e.key = -1;
  e.value = value;
  add(e);
}

OutputEventList::OutputEventList(std::size_t capacity) : capacity_(capacity) {
  list_.ctx = this;
  list_.try_push = [](const clap_output_events* l, const clap_event_header* e) {
    auto* self = static_cast<OutputEventList*>(l->ctx);
    // A null event or a full list is refused with false, which tells the plug-in the event was not
    // queued.
    if (e == nullptr || self->records_.size() >= self->capacity_) return false;
    // Rounded up to whole 64-bit words so the copy is aligned for any event struct: a 50-byte
    // event takes (50 + 7) / 8 = 7 words, and the last 6 bytes stay zero.
    std::vector<std::uint64_t> words((e->size + 7) / 8);
    std::memcpy(words.data(), e, e->size);
    self->records_.push_back(std::move(words));
    return true;
  };
}

clap_process_status process_block(const clap_plugin* plugin, std::uint32_t frames, const clap_audio_buffer* input,
                                  clap_audio_buffer* output, const InputEventList& in_events,
                                  OutputEventList& out_events) {
  clap_process p{};
  // Minus one tells the plug-in the sample clock is unknown; transport and the other fields stay
  // zeroed.
  p.steady_time = -1;
  p.frames_count = frames;
  p.audio_inputs = input;
  // At most one audio port per direction; a null buffer means that direction has none.
  p.audio_inputs_count = input != nullptr ? 1 : 0;
  p.audio_outputs = output;
  p.audio_outputs_count = output != nullptr ? 1 : 0;
  p.in_events = in_events.list();
  p.out_events = out_events.list();
  return plugin->process(plugin, &p);
}

MemoryOStream::MemoryOStream(std::size_t max_chunk, std::optional<std::size_t> fail_after)
    : max_chunk_(std::max<std::size_t>(max_chunk, 1)), fail_after_(fail_after) {
  stream_.ctx = this;
  stream_.write = [](const clap_ostream* s, const void* buffer, std::uint64_t size) -> std::int64_t {
    auto* self = static_cast<MemoryOStream*>(s->ctx);
    ++self->write_calls;
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, self->max_chunk_));
    if (self->fail_after_) {
      if (self->bytes.size() >= *self->fail_after_) return -1;
      // Clips the write to what is left before the limit: with a limit of 10, 8 bytes held and a
      // 5-byte write, 2 bytes go in and 2 is returned, and the next write returns -1.
      n = std::min(n, *self->fail_after_ - self->bytes.size());
    }
    const auto* b = static_cast<const std::uint8_t*>(buffer);
    self->bytes.insert(self->bytes.end(), b, b + n);
    return static_cast<std::int64_t>(n);
  };
}

MemoryIStream::MemoryIStream(std::vector<std::uint8_t> content, std::size_t max_chunk,
                             std::optional<std::size_t> fail_at)
    : content_(std::move(content)), max_chunk_(std::max<std::size_t>(max_chunk, 1)), fail_at_(fail_at) {
  stream_.ctx = this;
  stream_.read = [](const clap_istream* s, void* buffer, std::uint64_t size) -> std::int64_t {
    auto* self = static_cast<MemoryIStream*>(s->ctx);
    ++self->read_calls;
    std::size_t end = self->content_.size();
    if (self->fail_at_) {
      if (self->position_ >= *self->fail_at_) return -1;
      // Reading stops short at fail_at: with 20 bytes of content, fail_at 10, position 8,
      // max_chunk 4 and a request of 100, n = min(100, 4, 2) = 2, and the next read returns -1.
      // Without fail_at, a read at the end returns 0.
      end = std::min(end, *self->fail_at_);
    }
    const std::size_t n = static_cast<std::size_t>(
        std::min<std::uint64_t>({size, self->max_chunk_, end - self->position_}));
    if (n > 0) std::memcpy(buffer, self->content_.data() + self->position_, n);
    self->position_ += n;
    return static_cast<std::int64_t>(n);
  };
}

std::unique_ptr<PluginInstance> PluginInstance::create(const std::filesystem::path& path,
                                                       const std::string& plugin_id, const TestHost& host,
                                                       std::string& error) {
  // Held in a unique_ptr so each early return below destroys what was built so far through the
  // destructor.
  std::unique_ptr<PluginInstance> instance(new PluginInstance());
  instance->module_ = Module::load(path, error);
  if (instance->module_ == nullptr) return nullptr;
  if (!instance->module_->init()) {
    error = "entry.init failed";
    return nullptr;
  }
  const auto* factory = instance->module_->plugin_factory();
  if (factory == nullptr) {
    error = "no plug-in factory";
    return nullptr;
  }
  instance->plugin_ = factory->create_plugin(factory, host.clap_host(), plugin_id.c_str());
  if (instance->plugin_ == nullptr) {
    error = "create_plugin refused " + plugin_id;
    return nullptr;
  }
  if (!instance->plugin_->init(instance->plugin_)) {
    error = "plugin.init failed";
    return nullptr;
  }
  return instance;
}

PluginInstance::~PluginInstance() {
  // The plug-in is destroyed before the module is released, since the plug-in came from the loaded
  // library's factory; this also runs when plugin.init failed.
  if (plugin_ != nullptr) plugin_->destroy(plugin_);
  plugin_ = nullptr;
  module_.reset();
}

}  // namespace clap_test_host
