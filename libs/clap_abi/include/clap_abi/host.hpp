/*
 * Declares the record a host gives each plug-in: its version, an opaque host_data pointer, four
 * identity texts and four callbacks, where get_extension is how a plug-in reaches tables such as
 * thread-check.
 */
#pragma once

#include "clap_abi/version.hpp"

namespace clap_abi {

extern "C" {

struct clap_host {
  ::clap_abi::clap_version clap_version;
  void* host_data;
  const char* name;
  const char* vendor;
  const char* url;
  const char* version;
  const void* (*get_extension)(const clap_host* host, const char* extension_id);
  void (*request_restart)(const clap_host* host);
  void (*request_process)(const clap_host* host);
  void (*request_callback)(const clap_host* host);
};

}  // extern "C"

static_assert(sizeof(clap_host) == 88);
// The 12-byte version is padded to 16 so that the first pointer is 8-aligned; nine 8-byte members
// after it give 88.
static_assert(offsetof(clap_host, host_data) == 16);
static_assert(offsetof(clap_host, name) == 24);
static_assert(offsetof(clap_host, version) == 48);
static_assert(offsetof(clap_host, get_extension) == 56);
static_assert(offsetof(clap_host, request_callback) == 80);

}  // namespace clap_abi
