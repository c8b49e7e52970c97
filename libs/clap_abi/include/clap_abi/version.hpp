#pragma once

// Our own declarations of the CLAP plug-in ABI, version 1.2.2, for x86-64.
// Everything in clap_abi is a plain C struct of data and function pointers so
// that a host built against any conforming declaration can use our records.
// Each header checks the sizes and offsets the ABI fixes with static_asserts.

#include <cstddef>
#include <cstdint>

namespace clap_abi {

extern "C" {

struct clap_version {
  std::uint32_t major;
  std::uint32_t minor;
  std::uint32_t revision;
};

// Ids of parameters, ports, timers, ... in the ABI.
using clap_id = std::uint32_t;

}  // extern "C"

inline constexpr clap_version CLAP_VERSION{1, 2, 2};
inline constexpr clap_id CLAP_INVALID_ID = UINT32_MAX;

// Fixed text buffer sizes used by info records.
inline constexpr std::size_t CLAP_NAME_SIZE = 256;
inline constexpr std::size_t CLAP_PATH_SIZE = 1024;

// Major 0 was the draft series: records of such a host cannot be trusted.
constexpr bool clap_version_is_compatible(const clap_version& v) noexcept { return v.major >= 1; }

static_assert(sizeof(clap_version) == 12);
static_assert(offsetof(clap_version, minor) == 4);
static_assert(offsetof(clap_version, revision) == 8);

}  // namespace clap_abi
