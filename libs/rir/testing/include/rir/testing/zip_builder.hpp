/*
 * Builds small in-memory ZIP archives for tests, each entry optionally damaged through its CRC,
 * compression method or recorded uncompressed size. make_zip writes each entry's local header and
 * payload into one buffer while building a matching central directory record in a second buffer.
 * It then appends that directory and the end record that points at it. put16 and put32 write every
 * field little-endian, and deflate_raw supplies the payload of method-8 entries.
 */
#pragma once

// Writes small ZIP archives for tests, including damaged ones: a wrong CRC,
// an unknown compression method, a recorded size that lies.

#include <cstdint>
#include <string>
#include <vector>

#include <zlib.h>

namespace rir_test {

struct ZipFixtureEntry {
  std::string name;
  std::string data;
  std::uint16_t method = 8;  // 0 stored, 8 deflated, anything else as given
  bool bad_crc = false;
  // When non-zero, recorded as the uncompressed size instead of the real one.
  std::uint32_t claimed_size = 0;
};

// Writes the low 16 bits least significant byte first; put32 writes two of these halves, so
// 0x12345678 comes out as bytes 78 56 34 12.
inline void put16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
inline void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// Negative window bits make zlib emit raw deflate with no zlib header or trailer, the form ZIP
// stores for method 8; the buffer is sized from deflateBound plus slack so that one Z_FINISH call
// finishes the stream, and is then cut to total_out.
inline std::string deflate_raw(const std::string& data) {
  z_stream zs{};
  deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, data.size()) + 16, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

inline std::vector<std::uint8_t> make_zip(const std::vector<ZipFixtureEntry>& entries) {
  std::string out;
  std::string central;
  for (const auto& e : entries) {
    const std::string payload = e.method == 8 ? deflate_raw(e.data) : e.data;
    // The CRC is taken over the uncompressed data whatever the method, and bad_crc flips bits so
    // that it can never match.
    std::uint32_t crc = static_cast<std::uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
    if (e.bad_crc) crc ^= 0x5A5A5A5A;
    // Zero means the real length is used, so a claimed size of zero itself cannot be asked for.
    const std::uint32_t size = e.claimed_size ? e.claimed_size : static_cast<std::uint32_t>(e.data.size());
    // Where this local header starts; the central record below points back to it.
    const auto offset = static_cast<std::uint32_t>(out.size());
    put32(out, 0x04034b50);
    put16(out, 20);
    put16(out, 0);
    put16(out, e.method);
    put32(out, 0);
    put32(out, crc);
    put32(out, static_cast<std::uint32_t>(payload.size()));
    put32(out, size);
    put16(out, static_cast<std::uint32_t>(e.name.size()));
    put16(out, 0);
    out += e.name;
    out += payload;

    put32(central, 0x02014b50);
    put16(central, 20);
    put16(central, 20);
    put16(central, 0);
    put16(central, e.method);
    put32(central, 0);
    put32(central, crc);
    put32(central, static_cast<std::uint32_t>(payload.size()));
    put32(central, size);
    put16(central, static_cast<std::uint32_t>(e.name.size()));
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, 0);
    put32(central, offset);
    central += e.name;
  }
  // The directory begins where the last payload ends; the end record gives the entry count twice,
  // the directory's length and this start offset.
  const auto cd_offset = static_cast<std::uint32_t>(out.size());
  out += central;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put32(out, static_cast<std::uint32_t>(central.size()));
  put32(out, cd_offset);
  put16(out, 0);
  return std::vector<std::uint8_t>(out.begin(), out.end());
}

}  // namespace rir_test
