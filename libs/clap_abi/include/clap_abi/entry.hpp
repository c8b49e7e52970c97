#pragma once

#include "clap_abi/version.hpp"

namespace clap_abi {

extern "C" {

// The record a plug-in library exports under the name `clap_entry`.
struct clap_plugin_entry {
  ::clap_abi::clap_version clap_version;
  bool (*init)(const char* plugin_path);
  void (*deinit)();
  const void* (*get_factory)(const char* factory_id);
};

}  // extern "C"

static_assert(sizeof(clap_plugin_entry) == 40);
static_assert(offsetof(clap_plugin_entry, init) == 16);
static_assert(offsetof(clap_plugin_entry, deinit) == 24);
static_assert(offsetof(clap_plugin_entry, get_factory) == 32);

}  // namespace clap_abi
