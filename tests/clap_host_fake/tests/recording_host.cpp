/*
 * Implements the fake host pieces the adapter tests use: a clap_host that records what the plugin
 * asks of it, event lists over byte buffers, memory streams and a log spy. Each C callback
 * recovers its C++ object from the host_data or ctx pointer set in a constructor, so these objects
 * must stay at one address while the plugin holds their structs. Tests steer behaviour through
 * public fields such as the offer flags, capacity, fail_with, claim and the per-call limits. They
 * then inspect the counters and vectors the callbacks fill.
 */
#include "recording_host.hpp"

#include <algorithm>

#include "veva_log/rt.hpp"

namespace veva_clap_adapter_testing {

using namespace clap_abi;

namespace {

// Every host callback reaches its RecordingHost through host_data, which the constructor sets to
// this.
RecordingHost* self(const clap_host* host) { return static_cast<RecordingHost*>(host->host_data); }

// Records every requested id, declined ones included. It returns the params, state or gui table
// only when that table's offer flag is set.
const void* host_get_extension(const clap_host* host, const char* id) {
  RecordingHost* h = self(host);
  h->asked_extensions.emplace_back(id);
  if (h->offer_params && std::strcmp(id, CLAP_EXT_PARAMS) == 0) return &h->params_ext;
  if (h->offer_state && std::strcmp(id, CLAP_EXT_STATE) == 0) return &h->state_ext;
  if (h->offer_gui && std::strcmp(id, CLAP_EXT_GUI) == 0) return &h->gui_ext;
  return nullptr;
}

}  // namespace

RecordingHost::RecordingHost() {
  host.clap_version = CLAP_VERSION;
  host.host_data = this;
  // The host borrows name's buffer, so name must not change while the host is in use.
  host.name = name.c_str();
  host.vendor = "Example";
  host.url = "https://example.com";
  host.version = "1.0";
  host.get_extension = host_get_extension;
  host.request_restart = [](const clap_host*) {};
  host.request_process = [](const clap_host*) {};
  host.request_callback = [](const clap_host*) {};
  // rescan keeps each flags value in call order, and clear does nothing.
  params_ext.rescan = [](const clap_host* h, std::uint32_t flags) { self(h)->rescans.push_back(flags); };
  params_ext.clear = [](const clap_host*, clap_id, std::uint32_t) {};
  // request_flush counts atomically and then runs on_request_flush if a test set it, letting the
  // test act from inside the callback.
  params_ext.request_flush = [](const clap_host* h) {
    self(h)->flush_requests.fetch_add(1);
    if (self(h)->on_request_flush) self(h)->on_request_flush();
  };
  state_ext.mark_dirty = [](const clap_host* h) { self(h)->dirty_marks.fetch_add(1); };
  // Each resize request is recorded and answered with accept_resize.
  gui_ext.request_resize = [](const clap_host* h, std::uint32_t w, std::uint32_t hh) {
    self(h)->resize_requests.emplace_back(w, hh);
    return self(h)->accept_resize;
  };
}

InputList::InputList() {
  // ctx points back at this list, which is how size and at find it.
  list_.ctx = this;
  list_.size = size;
  list_.get = at;
}

std::uint32_t InputList::size(const clap_input_events* list) {
  return static_cast<std::uint32_t>(static_cast<const InputList*>(list->ctx)->events_.size());
}

const clap_event_header* InputList::at(const clap_input_events* list, std::uint32_t index) {
  const auto* self = static_cast<const InputList*>(list->ctx);
  // An out-of-range index yields null; otherwise the stored bytes are handed back as an event
  // header.
  if (index >= self->events_.size()) return nullptr;
  return reinterpret_cast<const clap_event_header*>(self->events_[index].data());
}

OutputList::OutputList(std::size_t cap) : capacity(cap) {
  list_.ctx = this;
  list_.try_push = push;
}

bool OutputList::push(const clap_output_events* list, const clap_event_header* event) {
  auto* self = static_cast<OutputList*>(list->ctx);
  // Once capacity events are held, every push is refused and counted in refusals.
  if (self->events_.size() >= self->capacity) {
    ++self->refusals;
    return false;
  }
  // event->size bytes are copied, so the whole event is kept, not just its header.
  std::vector<std::uint8_t> bytes(event->size);
  std::memcpy(bytes.data(), event, event->size);
  self->events_.push_back(std::move(bytes));
  return true;
}

MemoryOStream::MemoryOStream() {
  stream.ctx = this;
  stream.write = [](const clap_ostream* s, const void* buffer, std::uint64_t size) -> std::int64_t {
    auto* self = static_cast<MemoryOStream*>(s->ctx);
    ++self->writes;
    // When fail_with is set, its value is returned and nothing is stored, though the write is
    // still counted.
    if (self->fail_with) return *self->fail_with;
    // At most max_per_write bytes are taken: with a limit of 3, a 10-byte write stores 3 and
    // returns 3.
    const std::uint64_t n = std::min(size, self->max_per_write);
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    self->data.insert(self->data.end(), bytes, bytes + n);
    return static_cast<std::int64_t>(n);
  };
}

MemoryIStream::MemoryIStream(std::vector<std::uint8_t> content) : data(std::move(content)) {
  stream.ctx = this;
  stream.read = [](const clap_istream* s, void* buffer, std::uint64_t size) -> std::int64_t {
    auto* self = static_cast<MemoryIStream*>(s->ctx);
    ++self->reads;
    const std::uint64_t left = self->data.size() - self->position;
    // Copies the smallest of the request, max_per_read and the bytes left, then advances position.
    // At the end n is 0.
    const std::uint64_t n = std::min({size, self->max_per_read, left});
    if (n > 0) std::memcpy(buffer, self->data.data() + self->position, n);
    self->position += n;
    // When claim is set it replaces the return value, even though the bytes were copied and
    // position moved.
    if (self->claim) return *self->claim;
    return static_cast<std::int64_t>(n);
  };
}

std::vector<veva_log::CapturedRecord> LogSpy::drained() const {
  // The realtime ring is drained first, so its pending records reach the capture before it is
  // read.
  veva_log::rt::rt_log_drain();
  std::vector<veva_log::CapturedRecord> out;
  for (auto record : capture_.records()) {
    constexpr std::string_view kPrefix = "[rt] seq=";
    // Ring records start with "[rt] seq=" and a number. Everything up to the first space after
    // that prefix is removed, and "ring:" is put in front of the target. For example, "[rt] seq=5
    // tail.get: x" under "a" becomes "tail.get: x" under "ring:a". Without such a space the
    // message becomes empty.
    if (record.message.rfind(kPrefix, 0) == 0) {
      const auto space = record.message.find(' ', kPrefix.size());
      record.message = space == std::string::npos ? std::string() : record.message.substr(space + 1);
      record.target = "ring:" + record.target;
    }
    out.push_back(std::move(record));
  }
  return out;
}

bool LogSpy::facade(veva_log::Level level, std::string_view target, std::string_view message) const {
  const auto records = drained();
  // Any record matching level, target and message exactly is enough, including one logged before
  // the call under test.
  return std::any_of(records.begin(), records.end(), [&](const auto& r) {
    return r.level == level && r.target == target && r.message == message;
  });
}

bool LogSpy::ring(veva_log::Level level, std::string_view target, std::string_view message) const {
  // Ring records carry the "ring:" prefix that drained adds, so matching uses the prefixed target.
  return facade(level, "ring:" + std::string(target), message);
}

std::vector<std::string> LogSpy::messages(std::string_view target) const {
  std::vector<std::string> out;
  for (const auto& r : drained()) {
    // Direct and ring records for the target are both returned, in capture order.
    if (r.target == target || r.target == "ring:" + std::string(target)) out.push_back(r.message);
  }
  return out;
}

void LogSpy::clear() {
  (void)drained();
  capture_.clear();
}

}  // namespace veva_clap_adapter_testing
