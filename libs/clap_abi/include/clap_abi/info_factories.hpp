#pragma once

// Factories that wrappers (CLAP presented as VST3, AUv2 or AAX) ask the entry
// for, and the per-plug-in records they return. Factory ids other than these
// and the plug-in factory (ARA, ...) are answered with null.

#include "clap_abi/plugin.hpp"

namespace clap_abi {

inline constexpr char CLAP_PLUGIN_FACTORY_INFO_VST3[] = "clap.plugin-factory-info-as-vst3/0";
inline constexpr char CLAP_PLUGIN_FACTORY_INFO_AUV2[] = "clap.plugin-factory-info-as-auv2.draft0";
inline constexpr char CLAP_PLUGIN_FACTORY_INFO_AAX[] = "clap.plugin-factory-info-as-aax/1";
inline constexpr char CLAP_PLUGIN_FACTORY_MAIN_THREAD_HOOK[] = "com.pellamy.veva.plugin-main-thread-hook/0";
inline constexpr char ARA_FACTORY_ID[] = "org.ara-audio.ara.factory/2";

// Plug-in level extension of the VST3 wrapper.
inline constexpr char CLAP_PLUGIN_AS_VST3[] = "clap.plugin-info-as-vst3/0";

extern "C" {

// A VST3 class id: 16 raw bytes.
using clap_vst3_tuid = std::uint8_t[16];

struct clap_plugin_info_as_vst3 {
  const char* vendor;
  const clap_vst3_tuid* component_id;
  const char* features;  // VST3 sub-categories, "|"-separated
};

struct clap_plugin_factory_as_vst3 {
  const char* vendor;
  const char* vendor_url;
  const char* email_contact;
  const clap_plugin_info_as_vst3* (*get_vst3_info)(const clap_plugin_factory_as_vst3* factory,
                                                  std::uint32_t index);
};

struct clap_plugin_as_vst3 {
  std::uint32_t (*get_num_midi_channels)(const clap_plugin* plugin, std::uint32_t note_port);
  std::uint32_t (*supported_note_expressions)(const clap_plugin* plugin);
};

struct clap_plugin_info_as_auv2 {
  char au_type[5];     // four characters and a NUL
  char au_subtype[5];  // four characters and a NUL
};

struct clap_plugin_factory_as_auv2 {
  const char* manufacturer_code;  // four characters
  const char* manufacturer_name;
  bool (*get_auv2_info)(const clap_plugin_factory_as_auv2* factory, std::uint32_t index,
                        clap_plugin_info_as_auv2* info);
};

// One channel configuration offered to an AAX wrapper.
struct clap_aax_configuration {
  const char* name;
  std::uint16_t input_channel_count;
  std::uint16_t input_layout;
  std::uint16_t output_channel_count;
  std::uint16_t output_layout;
  std::uint32_t plugin_id;  // four characters read as a big-endian number
};

struct clap_plugin_info_as_aax {
  std::uint32_t second_value;
  std::uint32_t manufacturer_id;
  std::uint32_t product_id;
  const void* reserved[3];  // always null
  std::uint32_t (*configuration_count)();
  // Null for an index at or beyond the count.
  const clap_aax_configuration* (*configuration_get)(std::uint32_t index);
};

struct clap_plugin_factory_as_aax {
  const char* product_name;
  const char* vendor;
  std::uint32_t first_value;
  const clap_plugin_info_as_aax* (*get_info)(const clap_plugin_factory_as_aax* factory,
                                             std::uint32_t index);
  const void* reserved;  // always null
};

// Lets a wrapper tell the library when its main thread runs plug-in code.
struct clap_plugin_factory_main_thread_hook {
  void (*attach)(const clap_plugin_factory_main_thread_hook* factory);
  void (*detach)(const clap_plugin_factory_main_thread_hook* factory);
};

}  // extern "C"

static_assert(sizeof(clap_plugin_info_as_vst3) == 24);
static_assert(offsetof(clap_plugin_info_as_vst3, component_id) == 8);
static_assert(offsetof(clap_plugin_info_as_vst3, features) == 16);
static_assert(sizeof(clap_plugin_factory_as_vst3) == 32);
static_assert(offsetof(clap_plugin_factory_as_vst3, get_vst3_info) == 24);
static_assert(sizeof(clap_plugin_as_vst3) == 16);
static_assert(sizeof(clap_plugin_info_as_auv2) == 10);
static_assert(offsetof(clap_plugin_info_as_auv2, au_subtype) == 5);
static_assert(sizeof(clap_plugin_factory_as_auv2) == 24);
static_assert(offsetof(clap_plugin_factory_as_auv2, get_auv2_info) == 16);
static_assert(sizeof(clap_aax_configuration) == 24);
static_assert(offsetof(clap_aax_configuration, plugin_id) == 16);
static_assert(sizeof(clap_plugin_info_as_aax) == 56);
static_assert(offsetof(clap_plugin_info_as_aax, reserved) == 16);
static_assert(offsetof(clap_plugin_info_as_aax, configuration_count) == 40);
static_assert(offsetof(clap_plugin_info_as_aax, configuration_get) == 48);
static_assert(sizeof(clap_plugin_factory_as_aax) == 40);
static_assert(offsetof(clap_plugin_factory_as_aax, first_value) == 16);
static_assert(offsetof(clap_plugin_factory_as_aax, get_info) == 24);
static_assert(sizeof(clap_plugin_factory_main_thread_hook) == 16);

}  // namespace clap_abi
