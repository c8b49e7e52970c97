/*
 * Declares the host log table, a single function taking a severity and a message, with severities
 * numbered 0 to 6 from CLAP_LOG_DEBUG to CLAP_LOG_PLUGIN_MISBEHAVING.
 */
#pragma once

#include "clap_abi/host.hpp"

namespace clap_abi {

inline constexpr char CLAP_EXT_LOG[] = "clap.log";

using clap_log_severity = std::int32_t;
inline constexpr clap_log_severity CLAP_LOG_DEBUG = 0;
inline constexpr clap_log_severity CLAP_LOG_INFO = 1;
inline constexpr clap_log_severity CLAP_LOG_WARNING = 2;
inline constexpr clap_log_severity CLAP_LOG_ERROR = 3;
inline constexpr clap_log_severity CLAP_LOG_FATAL = 4;
inline constexpr clap_log_severity CLAP_LOG_HOST_MISBEHAVING = 5;
inline constexpr clap_log_severity CLAP_LOG_PLUGIN_MISBEHAVING = 6;

extern "C" {

struct clap_host_log {
  void (*log)(const clap_host* host, clap_log_severity severity, const char* msg);
};

}  // extern "C"

static_assert(sizeof(clap_host_log) == 8);

}  // namespace clap_abi
