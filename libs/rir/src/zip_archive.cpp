/*
 * Reads a ZIP archive held in a caller's byte span without copying it, so the bytes must outlive
 * the archive. open finds the end record, checks the central directory and indexes its entries.
 * open_entry checks one entry's flags, method, size and local header, then yields a span over its
 * compressed data. read copies or inflates that data into a string and compares its CRC-32. Every
 * offset taken from the file goes through fits before it is used, and ZIP64, multi-disk, encrypted
 * and non-stored, non-deflate entries are rejected.
 */
#include "rir/zip_archive.hpp"

#include <algorithm>
#include <limits>

#include <zlib.h>

namespace rir {
namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;
constexpr std::uint16_t kMethodStored = 0;
constexpr std::uint16_t kMethodDeflate = 8;
constexpr std::uint16_t kFlagEncrypted = 0x0001;

// Both read little-endian values, and callers must first ensure the bytes are in range.
std::uint16_t u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t u32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

ZipError corrupt(std::string message) { return ZipError{ZipError::Kind::Corrupt, std::move(message)}; }

// Whether [offset, offset + length) lies inside a buffer of `size` bytes,
// without overflowing.
bool fits(std::uint64_t offset, std::uint64_t length, std::size_t size) {
  // Written so the sum offset + length is never computed and cannot wrap. For example, offset 10
  // with length 5 and size 12 gives 5 <= 2, which is false.
  return offset <= size && length <= size - offset;
}

}  // namespace

std::variant<ZipArchive, ZipError> ZipArchive::open(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kEndSize) return corrupt("invalid Zip archive: too short for an end record");

  // The end record sits at the very end, followed only by its comment (at
  // most 65535 bytes): search backwards from the last possible place.
  const std::size_t last = bytes.size() - kEndSize;
  // For example, with a 100000-byte buffer the last start is 99978 and the first is 99978 - 65535
  // = 34443.
  const std::size_t first = last > 0xFFFF ? last - 0xFFFF : 0;
  std::size_t end = std::numeric_limits<std::size_t>::max();
  // Counts down from last to first inclusive. The test before the decrement keeps the unsigned
  // index from wrapping when first is 0.
  for (std::size_t at = last + 1; at-- > first;) {
    // A signature counts only if its comment length, at offset 20, ends exactly at the buffer end.
    // This skips matching bytes that sit inside a comment.
    if (u32(bytes.data() + at) == kEndSignature && at + kEndSize + u16(bytes.data() + at + 20) == bytes.size()) {
      end = at;
      break;
    }
  }
  if (end == std::numeric_limits<std::size_t>::max()) {
    return corrupt("invalid Zip archive: could not find the end of central directory record");
  }
  const std::uint8_t* e = bytes.data() + end;
  const std::uint16_t disk = u16(e + 4);
  const std::uint16_t cd_disk = u16(e + 6);
  const std::uint16_t count_here = u16(e + 8);
  const std::uint16_t count = u16(e + 10);
  const std::uint32_t cd_size = u32(e + 12);
  const std::uint32_t cd_offset = u32(e + 16);
  if (count == 0xFFFF || cd_size == 0xFFFFFFFF || cd_offset == 0xFFFFFFFF) {
    return ZipError{ZipError::Kind::Unsupported, "unsupported Zip archive: ZIP64 is not supported"};
  }
  if (disk != 0 || cd_disk != 0 || count_here != count) {
    return ZipError{ZipError::Kind::Unsupported, "unsupported Zip archive: multi-disk archives are not supported"};
  }
  // The directory must end at or before the end record, so the end record's offset serves as the
  // limit.
  if (!fits(cd_offset, cd_size, end)) return corrupt("invalid Zip archive: central directory out of range");

  ZipArchive archive;
  archive.bytes_ = bytes;
  // Each central record takes at least 46 bytes, which bounds what we reserve.
  archive.entries_.reserve(std::min<std::size_t>(count, cd_size / kCentralSize));
  std::size_t at = cd_offset;
  // Cannot wrap, since fits has already placed the directory below end.
  const std::size_t cd_end = static_cast<std::size_t>(cd_offset) + cd_size;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!fits(at, kCentralSize, cd_end)) return corrupt("invalid Zip archive: truncated central directory");
    const std::uint8_t* c = bytes.data() + at;
    if (u32(c) != kCentralSignature) return corrupt("invalid Zip archive: bad central directory signature");
    const std::uint16_t name_len = u16(c + 28);
    const std::uint16_t extra_len = u16(c + 30);
    const std::uint16_t comment_len = u16(c + 32);
    // At most 46 + 3 * 65535 bytes, and it is checked against cd_end before any field beyond the
    // fixed part is read.
    const std::size_t record = kCentralSize + name_len + extra_len + comment_len;
    if (!fits(at, record, cd_end)) return corrupt("invalid Zip archive: truncated central directory entry");
    ZipEntry entry;
    entry.flags = u16(c + 8);
    entry.method = u16(c + 10);
    entry.crc32 = u32(c + 16);
    entry.compressed_size = u32(c + 20);
    entry.uncompressed_size = u32(c + 24);
    entry.local_header_offset = u32(c + 42);
    // Only the name is kept, and the extra field and comment are skipped over.
    entry.name.assign(reinterpret_cast<const char*>(c + kCentralSize), name_len);
    archive.entries_.push_back(std::move(entry));
    at += record;
  }
  return archive;
}

std::variant<ZipEntryData, ZipError> ZipArchive::open_entry(std::size_t index) const {
  // An out-of-range index reports NotFound, the same kind serve_zip_asset turns into a 404.
  if (index >= entries_.size()) return ZipError{ZipError::Kind::NotFound, "specified file not found in archive"};
  const ZipEntry& entry = entries_[index];
  if (entry.flags & kFlagEncrypted) {
    return ZipError{ZipError::Kind::Unsupported, "unsupported Zip archive: encrypted entries are not supported"};
  }
  if (entry.method != kMethodStored && entry.method != kMethodDeflate) {
    return ZipError{ZipError::Kind::Unsupported, "unsupported Zip archive: compression method not supported"};
  }
  if (entry.uncompressed_size > kMaxEntrySize) {
    return ZipError{ZipError::Kind::TooLarge, "unsupported Zip archive: entry larger than 64 MiB"};
  }
  // A stored entry is copied as is, so its two sizes must agree.
  if (entry.method == kMethodStored && entry.compressed_size != entry.uncompressed_size) {
    return corrupt("invalid Zip archive: stored entry sizes differ");
  }
  if (!fits(entry.local_header_offset, kLocalSize, bytes_.size())) {
    return corrupt("invalid Zip archive: local header out of range");
  }
  const std::uint8_t* l = bytes_.data() + entry.local_header_offset;
  if (u32(l) != kLocalSignature) return corrupt("invalid Zip archive: bad local header signature");
  // Uses the local header's own name and extra lengths, at offsets 26 and 28, which may differ
  // from the central ones. The 64-bit sum cannot overflow.
  const std::uint64_t data_offset = entry.local_header_offset + kLocalSize + u16(l + 26) + u16(l + 28);
  if (!fits(data_offset, entry.compressed_size, bytes_.size())) {
    return corrupt("invalid Zip archive: entry data out of range");
  }
  return ZipEntryData{&entry, bytes_.subspan(static_cast<std::size_t>(data_offset),
                                             static_cast<std::size_t>(entry.compressed_size))};
}

bool ZipArchive::read(const ZipEntryData& data, std::string& out) {
  // data.entry points into the archive's entry list, so the archive must outlive the ZipEntryData.
  const ZipEntry& entry = *data.entry;
  out.clear();
  // Sizes were capped by open_entry, so this reserve is bounded.
  out.reserve(static_cast<std::size_t>(std::min(entry.uncompressed_size, kMaxEntrySize)));
  if (entry.method == kMethodStored) {
    out.assign(reinterpret_cast<const char*>(data.compressed.data()), data.compressed.size());
  } else {
    z_stream zs{};
    // Negative window bits select raw deflate with no zlib header, which is how ZIP stores
    // entries.
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return false;
    // The output is sized exactly to the recorded size and filled by a single Z_FINISH call.
    out.resize(static_cast<std::size_t>(entry.uncompressed_size));
    zs.next_in = const_cast<Bytef*>(data.compressed.data());
    zs.avail_in = static_cast<uInt>(data.compressed.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    int rc = inflate(&zs, Z_FINISH);
    // Z_BUF_ERROR with no room left means the data holds more than the
    // recorded size: damage, not something to grow the buffer for.
    const bool ok = rc == Z_STREAM_END && zs.total_out == entry.uncompressed_size;
    inflateEnd(&zs);
    if (!ok) return false;
  }
  // For stored entries this holds by the check in open_entry. For deflated ones it repeats the
  // total_out check.
  if (out.size() != entry.uncompressed_size) return false;
  // Computes the checksum from a zero seed over the whole output, and any mismatch fails the read.
  const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(out.data()), static_cast<uInt>(out.size()));
  return crc == entry.crc32;
}

}  // namespace rir
