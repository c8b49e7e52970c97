/*
 * Declares the C-layout event records, the two event-list tables that carry them between host and
 * plug-in, and the type, flag and fixed-point constants that go with them. Every event struct
 * begins with clap_event_header, so a header pointer returned by clap_input_events::get can be
 * checked for space_id and type and then read as the matching record. Input lists are read through
 * size and get, and output leaves one event at a time through try_push. The static_asserts pin
 * each size and offset for a target with 8-byte pointers and doubles, so a reordered or retyped
 * field fails to compile.
 */
#pragma once

#include "clap_abi/version.hpp"

namespace clap_abi {

extern "C" {

// Four 32-bit-aligned fields make 16 bytes with no padding; flags takes the CLAP_EVENT_IS_LIVE and
// CLAP_EVENT_DONT_RECORD bits, and type is read against the core-space list only when space_id is
// CLAP_CORE_EVENT_SPACE_ID.
struct clap_event_header {
  std::uint32_t size;  // size of the whole event, header included
  std::uint32_t time;  // sample offset within the block
  std::uint16_t space_id;
  std::uint16_t type;
  std::uint32_t flags;
};

// key ends at byte 26, so six padding bytes move velocity to 32 for its 8-byte alignment, and the
// record ends at 40.
struct clap_event_note {
  clap_event_header header;
  std::int32_t note_id;
  std::int16_t port_index;
  std::int16_t channel;
  std::int16_t key;
  double velocity;
};

// expression_id takes one of the CLAP_NOTE_EXPRESSION_* values 0 to 6; placing it at 16 moves
// note_id to 20, yet key still ends by 30, so value lands at 32 and the size stays 40.
struct clap_event_note_expression {
  clap_event_header header;
  std::int32_t expression_id;
  std::int32_t note_id;
  std::int16_t port_index;
  std::int16_t channel;
  std::int16_t key;
  double value;
};

// cookie is a pointer, so four padding bytes follow param_id to put it at 24; after key ends at
// 42, six more padding bytes align value at 48 for 56 bytes in all.
struct clap_event_param_value {
  clap_event_header header;
  clap_id param_id;
  void* cookie;
  std::int32_t note_id;
  std::int16_t port_index;
  std::int16_t channel;
  std::int16_t key;
  double value;
};

// Same layout as clap_event_param_value with amount in place of value, which the asserts hold at
// 48 and 56 bytes.
struct clap_event_param_mod {
  clap_event_header header;
  clap_id param_id;
  void* cookie;
  std::int32_t note_id;
  std::int16_t port_index;
  std::int16_t channel;
  std::int16_t key;
  double amount;
};

// With no 8-byte member the record keeps 4-byte alignment and ends at 20: the 16-byte header plus
// param_id.
struct clap_event_param_gesture {
  clap_event_header header;
  clap_id param_id;
};

// Fixed-point musical and real time: value * 2^31.
using clap_beattime = std::int64_t;
using clap_sectime = std::int64_t;

// flags sits at 16 and four padding bytes align song_pos_beats at 24; the beat and second
// positions are fixed-point, so 2.5 beats is stored as 2.5 * CLAP_BEATTIME_FACTOR = 5368709120,
// while tempo and tempo_inc are plain doubles.
struct clap_event_transport {
  clap_event_header header;
  std::uint32_t flags;
  clap_beattime song_pos_beats;
  clap_sectime song_pos_seconds;
  double tempo;
  double tempo_inc;
  clap_beattime loop_start_beats;
  clap_beattime loop_end_beats;
  clap_sectime loop_start_seconds;
  clap_sectime loop_end_seconds;
  clap_beattime bar_start;
  std::int32_t bar_number;
  std::uint16_t tsig_num;
  std::uint16_t tsig_denom;
};

// The three data bytes end at 21 and the header's 4-byte alignment rounds the record up to 24.
struct clap_event_midi {
  clap_event_header header;
  std::uint16_t port_index;
  std::uint8_t data[3];
};

// buffer is a pointer, not an inline array, so the bytes live outside the event; six padding bytes
// after port_index align it at 24, and size at 32 plus tail padding give 40.
struct clap_event_midi_sysex {
  clap_event_header header;
  std::uint16_t port_index;
  const std::uint8_t* buffer;
  std::uint32_t size;
};

// port_index takes 16 to 17, two padding bytes align the four 32-bit words at 20, and the record
// ends at 36.
struct clap_event_midi2 {
  clap_event_header header;
  std::uint16_t port_index;
  std::uint32_t data[4];
};

// Events handed to the plug-in; valid only during the call that passes them.
struct clap_input_events {
  // size and get receive the list itself, so an implementation reaches its own state through
  // list->ctx.
  void* ctx;
  std::uint32_t (*size)(const clap_input_events* list);
  const clap_event_header* (*get)(const clap_input_events* list, std::uint32_t index);
};

// Events the plug-in hands back; try_push copies the event and may refuse it.
struct clap_output_events {
  // try_push receives the list as well, and its bool result tells the plug-in whether the event
  // was taken.
  void* ctx;
  bool (*try_push)(const clap_output_events* list, const clap_event_header* event);
};

}  // extern "C"

// Space 0 is the core space; the type values below are read only for events whose space_id equals
// it.
inline constexpr std::uint16_t CLAP_CORE_EVENT_SPACE_ID = 0;

// clap_event_header::flags
inline constexpr std::uint32_t CLAP_EVENT_IS_LIVE = 1u << 0;
inline constexpr std::uint32_t CLAP_EVENT_DONT_RECORD = 1u << 1;

// clap_event_header::type in the core space
inline constexpr std::uint16_t CLAP_EVENT_NOTE_ON = 0;
inline constexpr std::uint16_t CLAP_EVENT_NOTE_OFF = 1;
inline constexpr std::uint16_t CLAP_EVENT_NOTE_CHOKE = 2;
inline constexpr std::uint16_t CLAP_EVENT_NOTE_END = 3;
inline constexpr std::uint16_t CLAP_EVENT_NOTE_EXPRESSION = 4;
inline constexpr std::uint16_t CLAP_EVENT_PARAM_VALUE = 5;
inline constexpr std::uint16_t CLAP_EVENT_PARAM_MOD = 6;
inline constexpr std::uint16_t CLAP_EVENT_PARAM_GESTURE_BEGIN = 7;
inline constexpr std::uint16_t CLAP_EVENT_PARAM_GESTURE_END = 8;
inline constexpr std::uint16_t CLAP_EVENT_TRANSPORT = 9;
inline constexpr std::uint16_t CLAP_EVENT_MIDI = 10;
inline constexpr std::uint16_t CLAP_EVENT_MIDI_SYSEX = 11;
inline constexpr std::uint16_t CLAP_EVENT_MIDI2 = 12;

// clap_event_note_expression::expression_id
inline constexpr std::int32_t CLAP_NOTE_EXPRESSION_VOLUME = 0;
inline constexpr std::int32_t CLAP_NOTE_EXPRESSION_PAN = 1;
inline constexpr std::int32_t CLAP_NOTE_EXPRESSION_TUNING = 2;
inline constexpr std::int32_t CLAP_NOTE_EXPRESSION_VIBRATO = 3;
inline constexpr std::int32_t CLAP_NOTE_EXPRESSION_EXPRESSION = 4;
inline constexpr std::int32_t CLAP_NOTE_EXPRESSION_BRIGHTNESS = 5;
inline constexpr std::int32_t CLAP_NOTE_EXPRESSION_PRESSURE = 6;

// clap_event_transport::flags
inline constexpr std::uint32_t CLAP_TRANSPORT_HAS_TEMPO = 1u << 0;
inline constexpr std::uint32_t CLAP_TRANSPORT_HAS_BEATS_TIMELINE = 1u << 1;
inline constexpr std::uint32_t CLAP_TRANSPORT_HAS_SECONDS_TIMELINE = 1u << 2;
inline constexpr std::uint32_t CLAP_TRANSPORT_HAS_TIME_SIGNATURE = 1u << 3;
inline constexpr std::uint32_t CLAP_TRANSPORT_IS_PLAYING = 1u << 4;
inline constexpr std::uint32_t CLAP_TRANSPORT_IS_RECORDING = 1u << 5;
inline constexpr std::uint32_t CLAP_TRANSPORT_IS_LOOP_ACTIVE = 1u << 6;
inline constexpr std::uint32_t CLAP_TRANSPORT_IS_WITHIN_PRE_ROLL = 1u << 7;

// 2^31 = 2147483648 units per beat or second, so one second is stored as 2147483648, and an int64
// reaches about 2^32 (roughly 4.29 billion) whole beats or seconds either way.
inline constexpr std::int64_t CLAP_BEATTIME_FACTOR = std::int64_t{1} << 31;
inline constexpr std::int64_t CLAP_SECTIME_FACTOR = std::int64_t{1} << 31;

static_assert(sizeof(clap_event_header) == 16);
static_assert(offsetof(clap_event_header, time) == 4);
static_assert(offsetof(clap_event_header, space_id) == 8);
static_assert(offsetof(clap_event_header, type) == 10);
static_assert(offsetof(clap_event_header, flags) == 12);

static_assert(sizeof(clap_event_note) == 40);
static_assert(offsetof(clap_event_note, note_id) == 16);
static_assert(offsetof(clap_event_note, key) == 24);
static_assert(offsetof(clap_event_note, velocity) == 32);

static_assert(sizeof(clap_event_note_expression) == 40);
static_assert(offsetof(clap_event_note_expression, note_id) == 20);
static_assert(offsetof(clap_event_note_expression, value) == 32);

static_assert(sizeof(clap_event_param_value) == 56);
static_assert(offsetof(clap_event_param_value, param_id) == 16);
static_assert(offsetof(clap_event_param_value, cookie) == 24);
static_assert(offsetof(clap_event_param_value, note_id) == 32);
static_assert(offsetof(clap_event_param_value, port_index) == 36);
static_assert(offsetof(clap_event_param_value, channel) == 38);
static_assert(offsetof(clap_event_param_value, key) == 40);
static_assert(offsetof(clap_event_param_value, value) == 48);

static_assert(sizeof(clap_event_param_mod) == 56);
static_assert(offsetof(clap_event_param_mod, amount) == 48);

static_assert(sizeof(clap_event_param_gesture) == 20);
static_assert(offsetof(clap_event_param_gesture, param_id) == 16);

static_assert(sizeof(clap_event_transport) == 104);
static_assert(offsetof(clap_event_transport, flags) == 16);
static_assert(offsetof(clap_event_transport, song_pos_beats) == 24);
static_assert(offsetof(clap_event_transport, tempo) == 40);
static_assert(offsetof(clap_event_transport, bar_start) == 88);
static_assert(offsetof(clap_event_transport, bar_number) == 96);
static_assert(offsetof(clap_event_transport, tsig_num) == 100);
static_assert(offsetof(clap_event_transport, tsig_denom) == 102);

static_assert(sizeof(clap_event_midi) == 24);
static_assert(offsetof(clap_event_midi, port_index) == 16);
static_assert(offsetof(clap_event_midi, data) == 18);

static_assert(sizeof(clap_event_midi_sysex) == 40);
static_assert(offsetof(clap_event_midi_sysex, buffer) == 24);
static_assert(offsetof(clap_event_midi_sysex, size) == 32);

static_assert(sizeof(clap_event_midi2) == 36);
static_assert(offsetof(clap_event_midi2, data) == 20);

static_assert(sizeof(clap_input_events) == 24);
static_assert(offsetof(clap_input_events, size) == 8);
static_assert(offsetof(clap_input_events, get) == 16);
static_assert(sizeof(clap_output_events) == 16);
static_assert(offsetof(clap_output_events, try_push) == 8);

}  // namespace clap_abi
