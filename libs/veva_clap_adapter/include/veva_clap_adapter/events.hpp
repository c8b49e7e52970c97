#pragma once

// Host event lists: reading the host's input list into our own event values
// and pushing our own event values into the host's output list.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>

#include "clap_abi/events.hpp"

namespace veva_clap_adapter {

// Fixed-point CLAP times (beats and seconds) carry 31 fractional bits.
inline constexpr double kFixedPointFactor = 1.0 / 2147483648.0;

struct Transport {
  double tempo = 0.0;
  double tempo_inc = 0.0;
  double song_pos_beats = 0.0;
  double song_pos_seconds = 0.0;
  double loop_start_beats = 0.0;
  double loop_end_beats = 0.0;
  double loop_start_seconds = 0.0;
  double loop_end_seconds = 0.0;
  double bar_start = 0.0;
  std::uint32_t time = 0;
  std::uint32_t flags = 0;
  std::int32_t bar_number = 0;
  std::uint16_t tsig_num = 0;
  std::uint16_t tsig_denom = 0;
};

Transport transport_from_clap(const clap_abi::clap_event_transport& record) noexcept;

namespace events {

struct NoteFields {
  std::uint32_t time = 0;
  std::int32_t note_id = -1;
  std::int16_t port_index = -1;
  std::int16_t channel = -1;
  std::int16_t key = -1;
  double velocity = 0.0;
};
struct NoteOn : NoteFields {};
struct NoteOff : NoteFields {};
struct NoteChoke : NoteFields {};
struct NoteEnd : NoteFields {};

struct NoteExpression {
  std::uint32_t time = 0;
  std::int32_t expression_id = 0;
  std::int32_t note_id = -1;
  std::int16_t port_index = -1;
  std::int16_t channel = -1;
  std::int16_t key = -1;
  double value = 0.0;
};

struct Midi {
  std::uint32_t time = 0;
  std::uint16_t port_index = 0;
  std::array<std::uint8_t, 3> data{};
};

// The bytes are the host's (input) or the caller's (output) and are valid for
// the call that carries the event only: copying them would allocate on the
// audio thread.
struct MidiSysex {
  std::uint32_t time = 0;
  std::uint16_t port_index = 0;
  std::span<const std::uint8_t> bytes;
};

struct Midi2 {
  std::uint32_t time = 0;
  std::uint16_t port_index = 0;
  std::array<std::uint32_t, 4> data{};
};

struct ParamFields {
  std::uint32_t time = 0;
  std::uint32_t param_id = 0;
  std::int32_t note_id = -1;
  std::int16_t port_index = -1;
  std::int16_t channel = -1;
  std::int16_t key = -1;
  double value = 0.0;  // the amount for ParamMod
};
struct ParamValue : ParamFields {};
struct ParamMod : ParamFields {};

struct GestureFields {
  std::uint32_t time = 0;
  std::uint32_t param_id = 0;
};
struct GestureBegin : GestureFields {};
struct GestureEnd : GestureFields {};

struct TransportEvent {
  Transport transport;
};

struct Unknown {
  std::uint32_t time = 0;
  std::uint16_t space_id = 0;
  std::uint16_t type = 0;
};

}  // namespace events

// The variant index is the event's kind number (NoteOn 0 ... GestureEnd 11,
// then Transport 12 and Unknown 13 for input only).
using OutputEvent = std::variant<events::NoteOn, events::NoteOff, events::NoteChoke, events::NoteEnd,
                                 events::NoteExpression, events::Midi, events::MidiSysex, events::Midi2,
                                 events::ParamValue, events::ParamMod, events::GestureBegin, events::GestureEnd>;
using InputEvent = std::variant<events::NoteOn, events::NoteOff, events::NoteChoke, events::NoteEnd,
                                events::NoteExpression, events::Midi, events::MidiSysex, events::Midi2,
                                events::ParamValue, events::ParamMod, events::GestureBegin, events::GestureEnd,
                                events::TransportEvent, events::Unknown>;

// Converts one host event; never fails (short or unknown events are Unknown).
// A parameter value or modulation amount that is not finite gives nothing:
// such a value must never reach the parameter store.
std::optional<InputEvent> convert_input_event(const clap_abi::clap_event_header& header) noexcept;

class InputEvents {
 public:
  // Asks the host for the list's length once; a null list has no events.
  explicit InputEvents(const clap_abi::clap_input_events* list) noexcept;

  std::uint32_t size() const noexcept { return count_; }

  // Asks the host again, so a list that shrank is not read past its end.
  std::optional<InputEvent> get(std::uint32_t index) const noexcept;

  // The next event from the current position, skipping events that give nothing.
  std::optional<InputEvent> next() noexcept;

 private:
  const clap_abi::clap_input_events* list_;
  std::uint32_t count_;
  std::uint32_t position_ = 0;
};

class OutputEvents {
 public:
  explicit OutputEvents(const clap_abi::clap_output_events* list) noexcept : list_(list) {}

  // True when the host took the event.
  bool try_push(const OutputEvent& event) const noexcept;

 private:
  const clap_abi::clap_output_events* list_;
};

}  // namespace veva_clap_adapter
