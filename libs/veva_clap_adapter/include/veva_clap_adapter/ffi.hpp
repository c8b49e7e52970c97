#pragma once

// Moving bytes across the ABI: host streams, caller-owned text buffers and the
// fixed-size text fields of info records. Logs under veva_clap_adapter::abi::ffi.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "clap_abi/stream.hpp"

namespace veva_clap_adapter::ffi {

inline constexpr std::size_t kStreamChunkBytes = 4096;
inline constexpr std::uint64_t kMaxStateBytes = 64ull * 1024 * 1024;

// Writes every byte, continuing after partial writes; an empty content makes
// no write call. False (after a warning) when the stream fails.
bool write_stream(const clap_abi::clap_ostream& stream, std::span<const std::uint8_t> bytes);

// Reads the stream to its end in chunks of 4096 bytes, refusing more than
// `max_len` bytes in total. A read that claims more bytes than the chunk it
// was given is a failure: those bytes cannot be in our buffer.
std::optional<std::vector<std::uint8_t>> read_stream_to_end(const clap_abi::clap_istream& stream,
                                                            std::uint64_t max_len = kMaxStateBytes);

// Copies as much of `text` as fits with a terminating NUL. False (after a
// warning) for a null buffer or a capacity of 0.
bool write_c_str_buffer(char* buffer, std::uint32_t capacity, std::string_view text) noexcept;

// Zero-fills a fixed text field and copies at most size-1 bytes into it, so
// the field always ends with a NUL (a byte cut, even inside a character).
template <std::size_t N>
void copy_fixed_text(char (&field)[N], std::string_view text) noexcept {
  static_assert(N > 0);
  for (auto& c : field) c = '\0';
  const std::size_t n = text.size() < N - 1 ? text.size() : N - 1;
  for (std::size_t i = 0; i < n; ++i) field[i] = text[i];
}

}  // namespace veva_clap_adapter::ffi
