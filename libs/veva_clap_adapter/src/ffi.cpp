/*
 * Helpers that move bytes and text across the CLAP boundary. One writes a whole buffer to a host
 * output stream, another reads a host input stream to its end under a length cap, and a third
 * copies text into a fixed-size C string buffer. Each checks the host callback or buffer before
 * use, logs any failure at Warn level and reports it as false or nullopt.
 */
#include "veva_clap_adapter/ffi.hpp"

#include <array>
#include <cstring>

#include "log_format.hpp"

namespace veva_clap_adapter::ffi {
namespace {

using detail::Level;
using detail::logf;

constexpr std::string_view kTarget = "veva_clap_adapter::abi::ffi";

}  // namespace

// The host may accept only part of a buffer, so writing repeats from the current offset until all
// bytes are taken. Example: for 10 bytes the host takes 4 and then 6, so the offset goes 4, then
// 10. A return of zero counts as failure, since retrying it would loop forever.
bool write_stream(const clap_abi::clap_ostream& stream, std::span<const std::uint8_t> bytes) {
  if (stream.write == nullptr) {
    logf(Level::Warn, kTarget, "ffi.write_stream: stream has no write callback byte_len={}", bytes.size());
    return false;
  }
  std::size_t offset = 0;
  while (offset < bytes.size()) {
    const std::int64_t written = stream.write(&stream, bytes.data() + offset, bytes.size() - offset);
    if (written <= 0) {
      logf(Level::Warn, kTarget, "ffi.write_stream: write failed written={} offset={} byte_len={}", written, offset,
           bytes.size());
      return false;
    }
    // A host claiming to have taken more than it was offered has taken all.
    const auto remaining = static_cast<std::uint64_t>(bytes.size() - offset);
    // Example: with 6 bytes remaining and a reported 20 written, the offset advances by only 6, so
    // it never passes the end of the buffer.
    offset += static_cast<std::size_t>(static_cast<std::uint64_t>(written) < remaining
                                           ? static_cast<std::uint64_t>(written)
                                           : remaining);
  }
  return true;
}

// Reads in chunks of kStreamChunkBytes until a read returns 0. An empty stream yields an empty
// vector, not nullopt. The cap is checked before each append, so a state longer than max_len fails
// instead of being truncated. Example: with max_len 100, holding 90 bytes and a chunk of 20 gives
// 110 > 100, so the result is nullopt.
std::optional<std::vector<std::uint8_t>> read_stream_to_end(const clap_abi::clap_istream& stream,
                                                            std::uint64_t max_len) {
  if (stream.read == nullptr) {
    logf(Level::Warn, kTarget, "ffi.read_stream_to_end: stream has no read callback max_len={}", max_len);
    return std::nullopt;
  }
  std::array<std::uint8_t, kStreamChunkBytes> chunk;
  std::vector<std::uint8_t> content;
  for (;;) {
    const std::int64_t got = stream.read(&stream, chunk.data(), chunk.size());
    if (got < 0) {
      logf(Level::Warn, kTarget, "ffi.read_stream_to_end: read failed read_count={}", got);
      return std::nullopt;
    }
    if (got == 0) return content;
    if (static_cast<std::uint64_t>(got) > chunk.size()) {
      logf(Level::Warn, kTarget, "ffi.read_stream_to_end: read returned more than requested read_count={} capacity={}",
           got, chunk.size());
      return std::nullopt;
    }
    if (content.size() + static_cast<std::uint64_t>(got) > max_len) {
      logf(Level::Warn, kTarget, "ffi.read_stream_to_end: state too large max_len={}", max_len);
      return std::nullopt;
    }
    content.insert(content.end(), chunk.begin(), chunk.begin() + got);
  }
}

// Text is truncated to capacity - 1 characters and always NUL-terminated, and truncation still
// returns true. Example: capacity 4 with "hello" writes "hel" and a terminator; capacity 1 writes
// an empty string.
bool write_c_str_buffer(char* buffer, std::uint32_t capacity, std::string_view text) noexcept {
  if (buffer == nullptr || capacity < 1) {
    logf(Level::Warn, kTarget, "ffi.write_c_str_buffer: invalid output buffer capacity={} text_len={}", capacity,
         text.size());
    return false;
  }
  const std::size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return true;
}

}  // namespace veva_clap_adapter::ffi
