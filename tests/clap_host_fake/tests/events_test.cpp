/*
 * Tests the conversions between raw CLAP event structs and the adapter's event variant, in both
 * directions. Input structs are built on the stack with a shared header helper, passed through
 * convert_input_event or wrapped in InputEvents over a fake host list, and the resulting variant
 * alternative is checked by index. Output events go through OutputEvents into an OutputList, whose
 * stored records are read back as CLAP structs. LogSpy checks the warnings or debug lines the
 * adapter emits when it refuses or drops input.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "clap_abi/events.hpp"
#include "recording_host.hpp"
#include "veva_clap_adapter/events.hpp"

namespace veva_clap_adapter_testing {
namespace {

namespace vca = veva_clap_adapter;
using namespace clap_abi;
using veva_log::Level;
constexpr std::string_view kEvents = "veva_clap_adapter::events";

// Every header built here has time 9 and flags 0, so each converted event must report time 9.
clap_event_header header(std::uint32_t size, std::uint16_t type, std::uint16_t space = CLAP_CORE_EVENT_SPACE_ID) {
  return clap_event_header{size, 9, space, type, 0};
}

// Fails the test when conversion yields nothing, but still returns an Unknown so the caller's
// index check fails cleanly rather than throwing on an empty optional.
vca::InputEvent convert(const auto& record) {
  auto event = vca::convert_input_event(record.header);
  EXPECT_TRUE(event.has_value());
  return event.value_or(vca::events::Unknown{});
}

TEST(InputEventConversion, MidiNotesBecomeNoteEvents) {
  struct Case {
    std::uint8_t status, key, velocity;
    std::size_t kind;
  } cases[] = {
      {0x93, 64, 127, 0},  // note-on
      {0x93, 64, 0, 1},    // note-on with velocity 0 is a note-off
      {0x83, 64, 40, 1},   // note-off
      {0xB3, 7, 100, 5},   // anything else stays MIDI
  };
  // Status 0x93 is a note-on (high nibble 9) on channel 3 (low nibble), and 0x83 is a note-off on
  // the same channel; 0xB3 is a control change, so it stays raw MIDI.
  for (const auto& c : cases) {
    clap_event_midi midi{};
    midi.header = header(sizeof midi, CLAP_EVENT_MIDI);
    midi.port_index = 2;
    midi.data[0] = c.status;
    midi.data[1] = c.key;
    midi.data[2] = c.velocity;
    const auto event = convert(midi);
    // The variant index picks the alternative: 0 is the note-on, 1 the note-off and 5 raw MIDI.
    ASSERT_EQ(event.index(), c.kind);
    if (c.kind == 5) {
      const auto& m = std::get<vca::events::Midi>(event);
      EXPECT_EQ(m.data, (std::array<std::uint8_t, 3>{c.status, c.key, c.velocity}));
      continue;
    }
    // Both note alternatives share NoteFields, so one set of checks covers either case.
    const auto& note = c.kind == 0 ? static_cast<const vca::events::NoteFields&>(std::get<0>(event))
                                   : static_cast<const vca::events::NoteFields&>(std::get<1>(event));
    // MIDI carries no note id, so the converter fills in -1.
    EXPECT_EQ(note.note_id, -1);
    EXPECT_EQ(note.port_index, 2);
    EXPECT_EQ(note.channel, 3);
    EXPECT_EQ(note.key, c.key);
    // Velocity is scaled by 1/127: 127 gives exactly 1.0 and 40 gives 40/127.
    EXPECT_EQ(note.velocity, c.velocity / 127.0);
    EXPECT_EQ(note.time, 9u);
  }
}

TEST(InputEventConversion, ShortUnknownAndForeignEventsAreUnknown) {
  clap_event_param_value value{};
  // A declared size of 48 is smaller than the struct, so the body is not read and the event
  // becomes Unknown with its type and space kept.
  value.header = header(48, CLAP_EVENT_PARAM_VALUE);
  auto event = convert(value);
  ASSERT_EQ(event.index(), 13u);
  EXPECT_EQ(std::get<vca::events::Unknown>(event).type, CLAP_EVENT_PARAM_VALUE);
  EXPECT_EQ(std::get<vca::events::Unknown>(event).space_id, 0);

  // An unrecognised type number in the core space is kept as the Unknown's type.
  value.header = header(sizeof value, 13);
  event = convert(value);
  ASSERT_EQ(event.index(), 13u);
  EXPECT_EQ(std::get<vca::events::Unknown>(event).type, 13);

  // A known type in a non-core space is not interpreted either.
  value.header = header(sizeof value, CLAP_EVENT_PARAM_VALUE, 0x4242);
  event = convert(value);
  ASSERT_EQ(event.index(), 13u);
  EXPECT_EQ(std::get<vca::events::Unknown>(event).space_id, 0x4242);
  EXPECT_EQ(std::get<vca::events::Unknown>(event).type, CLAP_EVENT_PARAM_VALUE);
  EXPECT_EQ(std::get<vca::events::Unknown>(event).time, 9u);
}

TEST(InputEventConversion, TransportPositionsAreFixedPoint) {
  clap_event_transport t{};
  t.header = header(sizeof t, CLAP_EVENT_TRANSPORT);
  // Positions are fixed point with 31 fraction bits: 1 << 31 is 1.0 beat, and -(3 << 30) is -1.5 *
  // 2^31, which gives -1.5 seconds.
  t.song_pos_beats = std::int64_t{1} << 31;
  t.song_pos_seconds = -(std::int64_t{3} << 30);
  t.tempo = 120.0;
  t.bar_number = -2;
  t.tsig_num = 7;
  t.tsig_denom = 8;
  const auto event = convert(t);
  ASSERT_EQ(event.index(), 12u);
  const auto& transport = std::get<vca::events::TransportEvent>(event).transport;
  EXPECT_EQ(transport.song_pos_beats, 1.0);
  EXPECT_EQ(transport.song_pos_seconds, -1.5);
  EXPECT_EQ(transport.tempo, 120.0);
  EXPECT_EQ(transport.bar_number, -2);
  EXPECT_EQ(transport.tsig_num, 7);
  EXPECT_EQ(transport.tsig_denom, 8);
  EXPECT_EQ(transport.time, 9u);
}

TEST(InputEventConversion, NonFiniteParameterValuesAreDropped) {
  LogSpy logs;
  // NaN and both infinities are each tried on a value event and on a modulation event, and every
  // one must be dropped rather than converted.
  for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
    clap_event_param_value value{};
    value.header = header(sizeof value, CLAP_EVENT_PARAM_VALUE);
    value.param_id = 3;
    value.value = bad;
    EXPECT_FALSE(vca::convert_input_event(value.header).has_value());
    clap_event_param_mod mod{};
    mod.header = header(sizeof mod, CLAP_EVENT_PARAM_MOD);
    mod.param_id = 3;
    mod.amount = bad;
    EXPECT_FALSE(vca::convert_input_event(mod.header).has_value());
  }
  // The warning names the parameter id, so the check needs the same id 3 that every case used.
  EXPECT_TRUE(logs.ring(Level::Warn, kEvents, "input_events.get: ignoring non-finite parameter value param_id=3"));
}

TEST(InputEventConversion, SysexBorrowsTheHostBytes) {
  const std::uint8_t bytes[] = {0xF0, 0x7E, 0xF7};
  clap_event_midi_sysex sysex{};
  sysex.header = header(sizeof sysex, CLAP_EVENT_MIDI_SYSEX);
  // The event views the host's bytes in place, so the array must outlive the event.
  sysex.buffer = bytes;
  sysex.size = 3;
  auto event = convert(sysex);
  ASSERT_EQ(event.index(), 6u);
  EXPECT_EQ(std::get<vca::events::MidiSysex>(event).bytes.size(), 3u);
  EXPECT_EQ(std::get<vca::events::MidiSysex>(event).bytes[1], 0x7E);
  // A null buffer with size 3 still yields an empty byte view, not a read through null.
  sysex.buffer = nullptr;
  event = convert(sysex);
  EXPECT_TRUE(std::get<vca::events::MidiSysex>(event).bytes.empty());
}

TEST(InputEvents, ListProblemsGiveNoEvents) {
  LogSpy logs;
  // A null list counts as empty and is logged only at Debug level.
  vca::InputEvents none(nullptr);
  EXPECT_EQ(none.size(), 0u);
  EXPECT_FALSE(none.next().has_value());
  EXPECT_TRUE(logs.ring(Level::Debug, kEvents, "input_events.len: null input event list"));

  // A zeroed list has no size callback; the adapter warns and treats it as empty.
  clap_input_events no_size{};
  vca::InputEvents sizeless(&no_size);
  EXPECT_TRUE(logs.ring(Level::Warn, kEvents, "input_events.len: event list has no size callback"));

  InputList list;
  clap_event_param_gesture g{};
  g.header = header(sizeof g, CLAP_EVENT_PARAM_GESTURE_BEGIN);
  g.param_id = 5;
  list.add(g);
  vca::InputEvents events(list.get());
  // Index 1 is past the single queued event, so get refuses it and warns.
  EXPECT_FALSE(events.get(1).has_value());
  EXPECT_TRUE(logs.ring(Level::Warn, kEvents, "input_events.get: invalid index=1"));
  auto first = events.next();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(std::get<vca::events::GestureBegin>(*first).param_id, 5u);
  EXPECT_FALSE(events.next().has_value());

  // The host claims two events but returns a null header for each; next skips the holes and ends
  // with nothing, warning with the index of each hole.
  clap_input_events null_headers{};
  null_headers.size = [](const clap_input_events*) -> std::uint32_t { return 2; };
  null_headers.get = [](const clap_input_events*, std::uint32_t) -> const clap_event_header* { return nullptr; };
  vca::InputEvents holes(&null_headers);
  EXPECT_FALSE(holes.next().has_value());
  EXPECT_TRUE(logs.ring(Level::Warn, kEvents, "input_events.get: host returned null event header index=1"));
}

// The header sizes read back are the CLAP struct sizes: 56 for a parameter value, 24 for MIDI (21
// bytes padded) and 20 for a gesture.
TEST(OutputEvents, PushedEventsCarryTheirFieldsAndSizes) {
  OutputList out;
  vca::OutputEvents events(out.get());
  vca::events::ParamValue value;
  value.time = 3;
  value.param_id = 11;
  value.value = 0.75;
  EXPECT_TRUE(events.try_push(value));
  vca::events::Midi midi;
  midi.time = 1;
  midi.port_index = 4;
  midi.data = {0x90, 60, 100};
  EXPECT_TRUE(events.try_push(midi));
  EXPECT_TRUE(events.try_push(vca::events::GestureEnd{{0, 11}}));
  ASSERT_EQ(out.size(), 3u);
  const auto v = out.as<clap_event_param_value>(0);
  EXPECT_EQ(v.header.size, 56u);
  EXPECT_EQ(v.header.type, CLAP_EVENT_PARAM_VALUE);
  EXPECT_EQ(v.header.time, 3u);
  EXPECT_EQ(v.cookie, nullptr);
  EXPECT_EQ(v.param_id, 11u);
  EXPECT_EQ(v.value, 0.75);
  EXPECT_EQ(out.header(1).size, 24u);
  EXPECT_EQ(out.as<clap_event_midi>(1).data[1], 60);
  EXPECT_EQ(out.header(2).size, 20u);
  EXPECT_EQ(out.header(2).type, CLAP_EVENT_PARAM_GESTURE_END);
}

TEST(OutputEvents, RefusalsAreReportedToTheCaller) {
  LogSpy logs;
  // A null output list fails at the raw push (Debug) and is reported again by try_push as a Warn,
  // so the caller sees false.
  vca::OutputEvents none(nullptr);
  EXPECT_FALSE(none.try_push(vca::events::GestureBegin{{0, 1}}));
  EXPECT_TRUE(logs.ring(Level::Debug, kEvents, "output_events.try_push_raw: null output event list"));
  EXPECT_TRUE(logs.ring(Level::Warn, kEvents, "output_events.try_push: output event queue is unavailable"));

  // A list built with capacity 0 refuses every push, the way a host that is out of room would.
  OutputList full(0);
  vca::OutputEvents refusing(full.get());
  EXPECT_FALSE(refusing.try_push(vca::events::GestureBegin{{0, 1}}));
  EXPECT_TRUE(logs.ring(Level::Warn, kEvents, "output_events.try_push: host rejected event"));
}

}  // namespace
}  // namespace veva_clap_adapter_testing
