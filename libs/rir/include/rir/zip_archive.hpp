#pragma once

// A small reader for ZIP archives held in memory (the page's assets are kept
// in the library image and never unpacked to disk). It reads the central
// directory once and decompresses one entry per request; stored and deflated
// entries are supported, and every entry's CRC-32 is checked.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace rir {

struct ZipEntry {
  std::string name;  // exactly as stored, directories with their trailing "/"
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t local_header_offset = 0;
};

struct ZipError {
  enum class Kind { NotFound, Unsupported, Corrupt, TooLarge };
  Kind kind;
  std::string message;
};

// An entry that passed its local-header checks and can be read.
struct ZipEntryData {
  const ZipEntry* entry;
  std::span<const std::uint8_t> compressed;
};

class ZipArchive {
 public:
  // Entries whose recorded uncompressed size is above this are refused before
  // anything is reserved for them: the sizes come from the archive's headers.
  static constexpr std::uint64_t kMaxEntrySize = 64ull * 1024 * 1024;

  // Reads the end record and the central directory over `bytes`, which are
  // used in place and must outlive the archive.
  static std::variant<ZipArchive, ZipError> open(std::span<const std::uint8_t> bytes);

  const std::vector<ZipEntry>& entries() const { return entries_; }

  // Checks the entry's local header, method, flags and data range.
  std::variant<ZipEntryData, ZipError> open_entry(std::size_t index) const;

  // Decompresses a whole entry into `out` (replacing its contents) and checks
  // its size and CRC-32. False on any damage.
  static bool read(const ZipEntryData& data, std::string& out);

 private:
  std::span<const std::uint8_t> bytes_;
  std::vector<ZipEntry> entries_;
};

}  // namespace rir
