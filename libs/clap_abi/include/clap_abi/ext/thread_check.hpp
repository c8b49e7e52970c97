/*
 * Declares the host's thread-check table: two queries that ask whether the calling thread is the
 * main thread or the audio thread.
 */
#pragma once

#include "clap_abi/host.hpp"

namespace clap_abi {

inline constexpr char CLAP_EXT_THREAD_CHECK[] = "clap.thread-check";

extern "C" {

struct clap_host_thread_check {
  bool (*is_main_thread)(const clap_host* host);
  bool (*is_audio_thread)(const clap_host* host);
};

}  // extern "C"

static_assert(sizeof(clap_host_thread_check) == 16);

}  // namespace clap_abi
