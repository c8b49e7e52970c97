/*
 * Translates events between the host's CLAP records and the adapter's own event variants, in both
 * directions. On input, InputEvents wraps a host event list: get fetches one header through the
 * host's callbacks, and convert_input_event checks its space id and size against kMinimumSize
 * before copying it into the matching CLAP record and building a note, parameter, transport or
 * MIDI event. next walks the list with a cursor and skips entries that get rejects. On output,
 * OutputEvents::try_push builds a CLAP record on the stack from the variant's active alternative
 * and offers its header to the host's try_push. Failures are logged through the real-time logger
 * and reported as an empty result or false; all functions here are noexcept.
 */
#include "veva_clap_adapter/events.hpp"

#include <cmath>
#include <cstring>

#include "log_format.hpp"

namespace veva_clap_adapter {
using namespace clap_abi;
using namespace events;
namespace {

using detail::Level;
using detail::rt_log;
using detail::rt_logf;

// Log target passed to every rt_log and rt_logf call in this file.
constexpr std::string_view kTarget = "veva_clap_adapter::events";

// Smallest header size at which each core event type is read.
constexpr std::uint32_t kMinimumSize[] = {
    sizeof(clap_event_note),        sizeof(clap_event_note),         sizeof(clap_event_note),
    sizeof(clap_event_note),        sizeof(clap_event_note_expression), sizeof(clap_event_param_value),
    sizeof(clap_event_param_mod),   sizeof(clap_event_param_gesture), sizeof(clap_event_param_gesture),
    sizeof(clap_event_transport),   sizeof(clap_event_midi),         sizeof(clap_event_midi_sysex),
    sizeof(clap_event_midi2),
};

// CLAP carries beat and second positions as 64-bit fixed-point integers; scaling by
// kFixedPointFactor turns them into plain doubles.
double fixed_point(std::int64_t value) noexcept { return static_cast<double>(value) * kFixedPointFactor; }

// The host's event is read through a copy: the header pointer need not be
// aligned for the full record, and a copy keeps the reads plain.
template <typename Record>
Record read_record(const clap_event_header& header) noexcept {
  // The record starts uninitialised because memcpy fills all sizeof(Record) bytes. That copy reads
  // past the header, so callers must first check header.size against the record size, which
  // convert_input_event does with kMinimumSize.
  Record record;
  std::memcpy(&record, &header, sizeof record);
  return record;
}

// Copies the fields that all four CLAP note events share, so one template serves NoteOn, NoteOff,
// NoteChoke and NoteEnd; only the target type differs.
template <typename Note>
Note note_from(const clap_event_note& e) noexcept {
  Note note;
  note.time = e.header.time;
  note.note_id = e.note_id;
  note.port_index = e.port_index;
  note.channel = e.channel;
  note.key = e.key;
  note.velocity = e.velocity;
  return note;
}

// Shared builder for ParamValue and ParamMod. The last argument is the value for a value event and
// the amount for a modulation event, since that is the only field in which the two records differ.
template <typename Param>
Param param_from(std::uint32_t time, clap_id id, std::int32_t note_id, std::int16_t port, std::int16_t channel,
                 std::int16_t key, double value) noexcept {
  Param param;
  param.time = time;
  param.param_id = id;
  param.note_id = note_id;
  param.port_index = port;
  param.channel = channel;
  param.key = key;
  param.value = value;
  return param;
}

// Only MIDI 1.0 note-on and note-off become note events; the high nibble picks the message and the
// low nibble the channel. Example: bytes 0x93, 60, 100 give channel 3, key 60, velocity 100/127 ≈
// 0.787, NoteOn. Bytes 0x93, 60, 0 give a NoteOff with velocity 0.
InputEvent from_midi(const clap_event_midi& e) noexcept {
  const std::uint8_t status = e.data[0];
  const std::uint8_t high = status & 0xF0;
  if (high == 0x80 || high == 0x90) {
    NoteFields fields;
    fields.time = e.header.time;
    // MIDI has no note id, so the field is set to -1.
    fields.note_id = -1;
    fields.port_index = static_cast<std::int16_t>(e.port_index);
    fields.channel = static_cast<std::int16_t>(status & 0x0F);
    fields.key = static_cast<std::int16_t>(e.data[1]);
    // Scales the 7-bit MIDI velocity 0..127 to 0.0..1.0; for note-off this is the release
    // velocity.
    fields.velocity = static_cast<double>(e.data[2]) / 127.0;
    // A note-on with velocity 0 is the running-status way of saying note-off.
    if (high == 0x90 && e.data[2] != 0) return NoteOn{fields};
    return NoteOff{fields};
  }
  // Every other status byte, including controllers and pitch bend, passes through as three raw
  // bytes in a Midi event.
  Midi midi;
  midi.time = e.header.time;
  midi.port_index = e.port_index;
  midi.data = {e.data[0], e.data[1], e.data[2]};
  return midi;
}

}  // namespace

// A field-for-field copy. Tempo and its increment are taken as they are, while the position, loop
// and bar values go through fixed_point.
Transport transport_from_clap(const clap_event_transport& e) noexcept {
  Transport t;
  t.tempo = e.tempo;
  t.tempo_inc = e.tempo_inc;
  t.song_pos_beats = fixed_point(e.song_pos_beats);
  t.song_pos_seconds = fixed_point(e.song_pos_seconds);
  t.loop_start_beats = fixed_point(e.loop_start_beats);
  t.loop_end_beats = fixed_point(e.loop_end_beats);
  t.loop_start_seconds = fixed_point(e.loop_start_seconds);
  t.loop_end_seconds = fixed_point(e.loop_end_seconds);
  t.bar_start = fixed_point(e.bar_start);
  t.time = e.header.time;
  t.flags = e.flags;
  t.bar_number = e.bar_number;
  t.tsig_num = e.tsig_num;
  t.tsig_denom = e.tsig_denom;
  return t;
}

// The order of checks matters. The space id is tested first because a type from another space is
// not an index into kMinimumSize. Non-core events keep their space id in Unknown, while
// out-of-range or undersized core events are reported with space 0. The result is nullopt only for
// a non-finite parameter value or modulation amount.
std::optional<InputEvent> convert_input_event(const clap_event_header& header) noexcept {
  const Unknown unknown{header.time, header.space_id, header.type};
  if (header.space_id != CLAP_CORE_EVENT_SPACE_ID) return unknown;
  // A type above CLAP_EVENT_MIDI2 would index past kMinimumSize, and a size below the record's
  // would make read_record read beyond the host's event. Example: a note-on whose header size is
  // smaller than clap_event_note becomes Unknown instead of being copied.
  if (header.type > CLAP_EVENT_MIDI2 || header.size < kMinimumSize[header.type]) {
    return Unknown{header.time, 0, header.type};
  }
  switch (header.type) {
    case CLAP_EVENT_NOTE_ON: return note_from<NoteOn>(read_record<clap_event_note>(header));
    case CLAP_EVENT_NOTE_OFF: return note_from<NoteOff>(read_record<clap_event_note>(header));
    case CLAP_EVENT_NOTE_CHOKE: return note_from<NoteChoke>(read_record<clap_event_note>(header));
    case CLAP_EVENT_NOTE_END: return note_from<NoteEnd>(read_record<clap_event_note>(header));
    case CLAP_EVENT_NOTE_EXPRESSION: {
      const auto e = read_record<clap_event_note_expression>(header);
      return NoteExpression{e.header.time, e.expression_id, e.note_id, e.port_index, e.channel, e.key, e.value};
    }
    case CLAP_EVENT_PARAM_VALUE: {
      const auto e = read_record<clap_event_param_value>(header);
      // NaN or infinite values are dropped here so they never reach the plugin's parameters;
      // returning nullopt makes next() move on to the following event.
      if (!std::isfinite(e.value)) {
        rt_logf(Level::Warn, kTarget, "input_events.get: ignoring non-finite parameter value param_id={}",
                e.param_id);
        return std::nullopt;
      }
      return param_from<ParamValue>(e.header.time, e.param_id, e.note_id, e.port_index, e.channel, e.key, e.value);
    }
    case CLAP_EVENT_PARAM_MOD: {
      const auto e = read_record<clap_event_param_mod>(header);
      if (!std::isfinite(e.amount)) {
        rt_logf(Level::Warn, kTarget, "input_events.get: ignoring non-finite parameter modulation param_id={}",
                e.param_id);
        return std::nullopt;
      }
      return param_from<ParamMod>(e.header.time, e.param_id, e.note_id, e.port_index, e.channel, e.key, e.amount);
    }
    case CLAP_EVENT_PARAM_GESTURE_BEGIN: {
      const auto e = read_record<clap_event_param_gesture>(header);
      return GestureBegin{{e.header.time, e.param_id}};
    }
    case CLAP_EVENT_PARAM_GESTURE_END: {
      const auto e = read_record<clap_event_param_gesture>(header);
      return GestureEnd{{e.header.time, e.param_id}};
    }
    case CLAP_EVENT_TRANSPORT: return TransportEvent{transport_from_clap(read_record<clap_event_transport>(header))};
    case CLAP_EVENT_MIDI: return from_midi(read_record<clap_event_midi>(header));
    case CLAP_EVENT_MIDI_SYSEX: {
      const auto e = read_record<clap_event_midi_sysex>(header);
      MidiSysex sysex;
      sysex.time = e.header.time;
      sysex.port_index = e.port_index;
      // The span refers to the host's buffer without copying, so it is only usable for as long as
      // the host keeps that buffer. A null buffer or a zero size leaves bytes at its default.
      if (e.buffer != nullptr && e.size > 0) sysex.bytes = std::span<const std::uint8_t>(e.buffer, e.size);
      return sysex;
    }
    case CLAP_EVENT_MIDI2: {
      const auto e = read_record<clap_event_midi2>(header);
      return Midi2{e.header.time, e.port_index, {e.data[0], e.data[1], e.data[2], e.data[3]}};
    }
    default: return Unknown{header.time, 0, header.type};
  }
}

namespace {

// A null list and a list without a size callback both count as empty, so get and next return
// nothing instead of calling through a null pointer.
std::uint32_t host_size(const clap_input_events* list) noexcept {
  if (list == nullptr) {
    rt_log(Level::Debug, kTarget, "input_events.len: null input event list");
    return 0;
  }
  if (list->size == nullptr) {
    rt_log(Level::Warn, kTarget, "input_events.len: event list has no size callback");
    return 0;
  }
  return list->size(list);
}

}  // namespace

// The count is cached once for next(). get queries the host again on every call, so each index is
// checked against the host's current size.
InputEvents::InputEvents(const clap_input_events* list) noexcept : list_(list), count_(host_size(list)) {}

// The index check also covers a null list_: host_size then returns 0, so every index is rejected
// before list_ is dereferenced. Example: index 5 on a 5-event list fails 5 >= 5 and gives nullopt.
std::optional<InputEvent> InputEvents::get(std::uint32_t index) const noexcept {
  const std::uint32_t count = host_size(list_);
  if (index >= count) {
    rt_logf(Level::Warn, kTarget, "input_events.get: invalid index={}", index);
    return std::nullopt;
  }
  if (list_->get == nullptr) {
    rt_logf(Level::Warn, kTarget, "input_events.get: event list has no get callback index={}", index);
    return std::nullopt;
  }
  const clap_event_header* header = list_->get(list_, index);
  if (header == nullptr) {
    rt_logf(Level::Warn, kTarget, "input_events.get: host returned null event header index={}", index);
    return std::nullopt;
  }
  return convert_input_event(*header);
}

// position_ advances even when get fails, so an event rejected for a null header or a non-finite
// parameter is skipped and the loop moves to the next one. Unknown events are returned, not
// skipped. The loop ends at the count taken at construction.
std::optional<InputEvent> InputEvents::next() noexcept {
  while (position_ < count_) {
    auto event = get(position_++);
    if (event) return event;
  }
  return std::nullopt;
}

namespace {

// Every outgoing event is in the core space with no flags. The size is the full record, so the
// host reads the whole struct behind the header.
clap_event_header header_for(std::uint32_t size, std::uint32_t time, std::uint16_t type) noexcept {
  clap_event_header header{};
  header.size = size;
  header.time = time;
  header.space_id = CLAP_CORE_EVENT_SPACE_ID;
  header.type = type;
  header.flags = 0;
  return header;
}

// Inverse of note_from; the caller supplies the CLAP type that matches the note variant.
template <typename Note>
clap_event_note note_record(const Note& note, std::uint16_t type) noexcept {
  clap_event_note e{};
  e.header = header_for(sizeof e, note.time, type);
  e.note_id = note.note_id;
  e.port_index = note.port_index;
  e.channel = note.channel;
  e.key = note.key;
  e.velocity = note.velocity;
  return e;
}

// Fills the fields shared by the value and modulation records and leaves the cookie null. The
// caller then sets value or amount, which are named differently in the two records.
template <typename Record, typename Param>
Record param_record(const Param& param, std::uint16_t type) noexcept {
  Record e{};
  e.header = header_for(sizeof e, param.time, type);
  e.param_id = param.param_id;
  e.cookie = nullptr;
  e.note_id = param.note_id;
  e.port_index = param.port_index;
  e.channel = param.channel;
  e.key = param.key;
  return e;
}

// Builds the CLAP record on the stack and hands its header to `push`.
template <typename Push>
bool with_clap_event(const OutputEvent& event, Push&& push) noexcept {
  // The case numbers assume the OutputEvent alternatives are in this order: four note kinds,
  // expression, MIDI, sysex, MIDI2, parameter value, parameter modulation, gesture begin, gesture
  // end. Each record lives on this stack frame, so the header pointer given to push is valid only
  // during that call.
  switch (event.index()) {
    case 0: { auto e = note_record(std::get<0>(event), CLAP_EVENT_NOTE_ON); return push(e.header); }
    case 1: { auto e = note_record(std::get<1>(event), CLAP_EVENT_NOTE_OFF); return push(e.header); }
    case 2: { auto e = note_record(std::get<2>(event), CLAP_EVENT_NOTE_CHOKE); return push(e.header); }
    case 3: { auto e = note_record(std::get<3>(event), CLAP_EVENT_NOTE_END); return push(e.header); }
    case 4: {
      const auto& x = std::get<4>(event);
      clap_event_note_expression e{};
      e.header = header_for(sizeof e, x.time, CLAP_EVENT_NOTE_EXPRESSION);
      e.expression_id = x.expression_id;
      e.note_id = x.note_id;
      e.port_index = x.port_index;
      e.channel = x.channel;
      e.key = x.key;
      e.value = x.value;
      return push(e.header);
    }
    case 5: {
      const auto& x = std::get<5>(event);
      clap_event_midi e{};
      e.header = header_for(sizeof e, x.time, CLAP_EVENT_MIDI);
      e.port_index = x.port_index;
      e.data[0] = x.data[0];
      e.data[1] = x.data[1];
      e.data[2] = x.data[2];
      return push(e.header);
    }
    case 6: {
      const auto& x = std::get<6>(event);
      clap_event_midi_sysex e{};
      e.header = header_for(sizeof e, x.time, CLAP_EVENT_MIDI_SYSEX);
      e.port_index = x.port_index;
      // The record points at the caller's bytes without copying them; an empty span sends a null
      // buffer with size 0.
      e.buffer = x.bytes.empty() ? nullptr : x.bytes.data();
      e.size = static_cast<std::uint32_t>(x.bytes.size());
      return push(e.header);
    }
    case 7: {
      const auto& x = std::get<7>(event);
      clap_event_midi2 e{};
      e.header = header_for(sizeof e, x.time, CLAP_EVENT_MIDI2);
      e.port_index = x.port_index;
      for (int i = 0; i < 4; ++i) e.data[i] = x.data[static_cast<std::size_t>(i)];
      return push(e.header);
    }
    case 8: {
      auto e = param_record<clap_event_param_value>(std::get<8>(event), CLAP_EVENT_PARAM_VALUE);
      e.value = std::get<8>(event).value;
      return push(e.header);
    }
    case 9: {
      auto e = param_record<clap_event_param_mod>(std::get<9>(event), CLAP_EVENT_PARAM_MOD);
      e.amount = std::get<9>(event).value;
      return push(e.header);
    }
    case 10: {
      clap_event_param_gesture e{};
      e.header = header_for(sizeof e, std::get<10>(event).time, CLAP_EVENT_PARAM_GESTURE_BEGIN);
      e.param_id = std::get<10>(event).param_id;
      return push(e.header);
    }
    // Any index not matched above is taken as the twelfth alternative, the gesture end.
    default: {
      clap_event_param_gesture e{};
      e.header = header_for(sizeof e, std::get<11>(event).time, CLAP_EVENT_PARAM_GESTURE_END);
      e.param_id = std::get<11>(event).param_id;
      return push(e.header);
    }
  }
}

}  // namespace

// A null list or a missing callback is reported as an unavailable queue and returns false before
// any record is built. Otherwise the host's own accept or reject decision is returned, with a
// rejection logged.
bool OutputEvents::try_push(const OutputEvent& event) const noexcept {
  if (list_ == nullptr) {
    rt_log(Level::Debug, kTarget, "output_events.try_push_raw: null output event list");
    rt_log(Level::Warn, kTarget, "output_events.try_push: output event queue is unavailable");
    return false;
  }
  if (list_->try_push == nullptr) {
    rt_log(Level::Warn, kTarget, "output_events.try_push_raw: event list has no try_push callback");
    rt_log(Level::Warn, kTarget, "output_events.try_push: output event queue is unavailable");
    return false;
  }
  const bool accepted =
      with_clap_event(event, [this](const clap_event_header& header) { return list_->try_push(list_, &header); });
  if (!accepted) rt_log(Level::Warn, kTarget, "output_events.try_push: host rejected event");
  return accepted;
}

}  // namespace veva_clap_adapter
