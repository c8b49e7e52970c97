// The host event reader over a host list built from the input: events of any
// declared size, type and space, each in a heap block of exactly its declared
// size (so a read past the event is an AddressSanitizer report), sysex bytes
// in their own block, a list that may shrink between calls or hand back null.
// Properties: parameter values that come through are finite; a sysex span
// lies inside the host's bytes; every event that can be written back survives
// write -> read -> write with the same record bytes.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "clap_abi/events.hpp"
#include "fuzz_check.hpp"
#include "veva_clap_adapter/events.hpp"

namespace ca = clap_abi;
namespace vca = veva_clap_adapter;

namespace {

struct HostEvent {
  std::unique_ptr<std::uint8_t[]> record;
  std::vector<std::uint8_t> sysex;  // owned bytes a sysex event points at
};

struct HostList {
  ca::clap_input_events list{};
  std::vector<HostEvent> events;
  std::uint32_t shrink_after = 0;  // size queries answered in full before the list shrinks
  mutable std::uint32_t size_calls = 0;
  std::uint32_t null_mask = 0;  // indices below 32 whose get returns null
};

std::uint32_t list_size(const ca::clap_input_events* list) {
  const auto* host = static_cast<const HostList*>(list->ctx);
  const auto full = static_cast<std::uint32_t>(host->events.size());
  if (host->shrink_after != 0 && ++host->size_calls > host->shrink_after) return full / 2;
  return full;
}

const ca::clap_event_header* list_get(const ca::clap_input_events* list, std::uint32_t index) {
  const auto* host = static_cast<const HostList*>(list->ctx);
  FUZZ_CHECK(index < host->events.size());  // the reader asked past the list's end
  if (index < 32 && (host->null_mask >> index) & 1u) return nullptr;
  return reinterpret_cast<const ca::clap_event_header*>(host->events[index].record.get());
}

// Keeps a copy of the last pushed record, sized as its header says.
struct Recorder {
  ca::clap_output_events list{};
  std::vector<std::uint8_t> bytes;
  std::unique_ptr<std::uint8_t[]> aligned;
};

bool record_push(const ca::clap_output_events* list, const ca::clap_event_header* event) {
  auto* recorder = static_cast<Recorder*>(list->ctx);
  FUZZ_CHECK(event->size >= sizeof(ca::clap_event_header) && event->size <= 256);
  const auto* raw = reinterpret_cast<const std::uint8_t*>(event);
  recorder->bytes.assign(raw, raw + event->size);
  return true;
}

constexpr std::uint32_t kSizes[] = {16, 20, 21, 24, 36, 40, 48, 55, 56, 103, 104, 128};

HostEvent make_event(FuzzedDataProvider& in) {
  const std::uint32_t size = in.ConsumeBool() ? in.PickValueInArray(kSizes) : in.ConsumeIntegralInRange<std::uint32_t>(16, 160);
  HostEvent event;
  event.record = std::make_unique<std::uint8_t[]>(size);
  std::memset(event.record.get(), 0, size);
  ca::clap_event_header header{};
  header.size = size;
  header.time = in.ConsumeIntegral<std::uint32_t>();
  header.space_id = in.ConsumeIntegralInRange<std::uint8_t>(0, 7) == 0 ? in.ConsumeIntegral<std::uint16_t>() : 0;
  header.type = in.ConsumeIntegralInRange<std::uint16_t>(0, 14);
  header.flags = in.ConsumeIntegral<std::uint32_t>();
  std::memcpy(event.record.get(), &header, sizeof header);
  const auto body = in.ConsumeBytes<std::uint8_t>(size - sizeof header);
  if (!body.empty()) std::memcpy(event.record.get() + sizeof header, body.data(), body.size());
  if (header.space_id == 0 && header.type == 11 && size >= sizeof(ca::clap_event_midi_sysex)) {
    // A host's sysex points at real bytes of the size it states (or nowhere).
    event.sysex = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 64));
    const std::uint8_t* buffer = event.sysex.empty() ? nullptr : event.sysex.data();
    const auto count = static_cast<std::uint32_t>(event.sysex.size());
    std::memcpy(event.record.get() + offsetof(ca::clap_event_midi_sysex, buffer), &buffer, sizeof buffer);
    std::memcpy(event.record.get() + offsetof(ca::clap_event_midi_sysex, size), &count, sizeof count);
  }
  return event;
}

void check_event(const vca::InputEvent& event, const HostEvent* source) {
  if (const auto* p = std::get_if<vca::events::ParamValue>(&event)) FUZZ_CHECK(std::isfinite(p->value));
  if (const auto* p = std::get_if<vca::events::ParamMod>(&event)) FUZZ_CHECK(std::isfinite(p->value));
  if (const auto* s = std::get_if<vca::events::MidiSysex>(&event)) {
    if (!s->bytes.empty() && source != nullptr) {
      FUZZ_CHECK(s->bytes.data() == source->sysex.data() && s->bytes.size() == source->sysex.size());
    }
  }
}

// Output events are the input variants 0..11; Transport and Unknown are input only.
std::optional<vca::OutputEvent> as_output(const vca::InputEvent& event) {
  std::optional<vca::OutputEvent> out;
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (!std::is_same_v<E, vca::events::TransportEvent> && !std::is_same_v<E, vca::events::Unknown>) {
          out = vca::OutputEvent(e);
        }
      },
      event);
  return out;
}

void check_round_trip(const vca::InputEvent& event) {
  const auto out = as_output(event);
  if (!out) return;
  Recorder recorder;
  recorder.list.ctx = &recorder;
  recorder.list.try_push = record_push;
  FUZZ_CHECK(vca::OutputEvents(&recorder.list).try_push(*out));
  const std::vector<std::uint8_t> first = recorder.bytes;

  // Read our own record back from an exactly sized block.
  auto copy = std::make_unique<std::uint8_t[]>(first.size());
  std::memcpy(copy.get(), first.data(), first.size());
  const auto again = vca::convert_input_event(*reinterpret_cast<const ca::clap_event_header*>(copy.get()));
  FUZZ_CHECK(again.has_value() && again->index() == event.index());
  const auto out_again = as_output(*again);
  FUZZ_CHECK(out_again.has_value());
  FUZZ_CHECK(vca::OutputEvents(&recorder.list).try_push(*out_again));
  FUZZ_CHECK(recorder.bytes == first);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  HostList host;
  host.list.ctx = &host;
  host.list.size = list_size;
  host.list.get = in.ConsumeBool() ? list_get : nullptr;
  host.shrink_after = in.ConsumeIntegralInRange<std::uint32_t>(0, 4);
  const bool some_null = in.ConsumeBool();
  host.null_mask = some_null ? in.ConsumeIntegral<std::uint32_t>() : 0u;
  const std::size_t count = in.ConsumeIntegralInRange<std::size_t>(0, 24);
  for (std::size_t i = 0; i < count && in.remaining_bytes() > 0; ++i) host.events.push_back(make_event(in));

  vca::InputEvents events(&host.list);
  std::uint32_t seen = 0;
  while (auto event = events.next()) {
    check_event(*event, nullptr);
    check_round_trip(*event);
    ++seen;
  }
  FUZZ_CHECK(seen <= host.events.size());
  // Index by index, where the source event is known.
  for (std::uint32_t i = 0; i < host.events.size() + 2; ++i) {
    const auto event = events.get(i);
    if (event) check_event(*event, i < host.events.size() ? &host.events[i] : nullptr);
  }
  return 0;
}
