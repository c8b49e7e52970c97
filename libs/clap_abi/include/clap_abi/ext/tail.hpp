#pragma once

#include "clap_abi/plugin.hpp"

namespace clap_abi {

inline constexpr char CLAP_EXT_TAIL[] = "clap.tail";

extern "C" {

struct clap_plugin_tail {
  std::uint32_t (*get)(const clap_plugin* plugin);  // in samples; UINT32_MAX means endless
};

struct clap_host_tail {
  void (*changed)(const clap_host* host);
};

}  // extern "C"

static_assert(sizeof(clap_plugin_tail) == 8);
static_assert(sizeof(clap_host_tail) == 8);

}  // namespace clap_abi
