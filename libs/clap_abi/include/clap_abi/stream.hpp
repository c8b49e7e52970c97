#pragma once

#include "clap_abi/version.hpp"

namespace clap_abi {

extern "C" {

// read returns the number of bytes read, 0 at the end, negative on error.
struct clap_istream {
  void* ctx;
  std::int64_t (*read)(const clap_istream* stream, void* buffer, std::uint64_t size);
};

// write returns the number of bytes written (possibly fewer), negative on error.
struct clap_ostream {
  void* ctx;
  std::int64_t (*write)(const clap_ostream* stream, const void* buffer, std::uint64_t size);
};

}  // extern "C"

static_assert(sizeof(clap_istream) == 16);
static_assert(offsetof(clap_istream, read) == 8);
static_assert(offsetof(clap_ostream, write) == 8);
static_assert(sizeof(clap_ostream) == 16);

}  // namespace clap_abi
