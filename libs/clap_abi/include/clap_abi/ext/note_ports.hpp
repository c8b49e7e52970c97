/*
 * Declares the note-port tables: the plug-in lists its ports per direction through count and get,
 * and the host reports the dialects it takes and accepts rescan requests. Each dialect is a single
 * bit, so supported_dialects is a mask of them.
 */
#pragma once

#include "clap_abi/plugin.hpp"

namespace clap_abi {

inline constexpr char CLAP_EXT_NOTE_PORTS[] = "clap.note-ports";

inline constexpr std::uint32_t CLAP_NOTE_DIALECT_CLAP = 1u << 0;
inline constexpr std::uint32_t CLAP_NOTE_DIALECT_MIDI = 1u << 1;
inline constexpr std::uint32_t CLAP_NOTE_DIALECT_MIDI_MPE = 1u << 2;
inline constexpr std::uint32_t CLAP_NOTE_DIALECT_MIDI2 = 1u << 3;

inline constexpr std::uint32_t CLAP_NOTE_PORTS_RESCAN_ALL = 1u << 0;
inline constexpr std::uint32_t CLAP_NOTE_PORTS_RESCAN_NAMES = 1u << 1;

extern "C" {

// Every member is 4-byte aligned, so name starts right after the three 32-bit fields at 12 and the
// record is 12 + 256 = 268 bytes with no padding.
struct clap_note_port_info {
  clap_id id;
  std::uint32_t supported_dialects;
  std::uint32_t preferred_dialect;
  char name[CLAP_NAME_SIZE];
};

struct clap_plugin_note_ports {
  std::uint32_t (*count)(const clap_plugin* plugin, bool is_input);
  bool (*get)(const clap_plugin* plugin, std::uint32_t index, bool is_input, clap_note_port_info* info);
};

struct clap_host_note_ports {
  std::uint32_t (*supported_dialects)(const clap_host* host);
  void (*rescan)(const clap_host* host, std::uint32_t flags);
};

}  // extern "C"

static_assert(sizeof(clap_note_port_info) == 268);
static_assert(offsetof(clap_note_port_info, preferred_dialect) == 8);
static_assert(offsetof(clap_note_port_info, name) == 12);
static_assert(sizeof(clap_plugin_note_ports) == 16);
static_assert(sizeof(clap_host_note_ports) == 16);

}  // namespace clap_abi
