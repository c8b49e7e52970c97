// The archive reader behind the page's custom scheme, over any bytes: the
// index (end record, central directory), each entry's local header, and the
// inflate with its size and CRC checks, then the scheme handler on top.
// Properties: an entry's data span lies inside the archive's buffer; no
// entry is read beyond the size cap (the run's -malloc_limit_mb catches any
// larger allocation); what reads succeeds has the recorded size and CRC; the
// handler answers every request exactly once with one of its statuses.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>

#include <zlib.h>

#include "fuzz_check.hpp"
#include "rir/zip_archive.hpp"
#include "rir/zip_assets.hpp"

namespace {

// Enough to reach every path; an archive may name up to 65535 entries.
constexpr std::size_t kEntriesRead = 64;

void check_archive(std::span<const std::uint8_t> bytes) {
  auto opened = rir::ZipArchive::open(bytes);
  if (std::holds_alternative<rir::ZipError>(opened)) return;
  const auto& archive = std::get<rir::ZipArchive>(opened);
  const auto& entries = archive.entries();
  for (std::size_t i = 0; i < entries.size() && i < kEntriesRead; ++i) {
    auto entry = archive.open_entry(i);
    if (std::holds_alternative<rir::ZipError>(entry)) continue;
    const auto& data = std::get<rir::ZipEntryData>(entry);
    FUZZ_CHECK(data.entry == &entries[i]);
    FUZZ_CHECK(data.compressed.data() >= bytes.data());
    FUZZ_CHECK(data.compressed.data() + data.compressed.size() <= bytes.data() + bytes.size());
    FUZZ_CHECK(entries[i].uncompressed_size <= rir::ZipArchive::kMaxEntrySize);
    std::string out = "stale";
    if (!rir::ZipArchive::read(data, out)) continue;
    FUZZ_CHECK(out.size() == entries[i].uncompressed_size);
    const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(out.data()), static_cast<uInt>(out.size()));
    FUZZ_CHECK(crc == entries[i].crc32);
  }
}

void check_handler(std::span<const std::uint8_t> bytes) {
  auto opened = rir::ZipAssets::open(bytes);
  if (!std::holds_alternative<rir::ZipAssets>(opened)) return;
  const auto& assets = std::get<rir::ZipAssets>(opened);
  std::size_t asked = 0;
  for (const auto& [name, index] : assets.names) {
    if (++asked > kEntriesRead) break;
    for (const char* method : {"GET", "OPTIONS"}) {
      rir::HttpRequest request{method, "rir-plugin://localhost/" + name, {}, {}};
      int answers = 0;
      int status = 0;
      rir::Responder responder([&](rir::HttpResponse response) {
        ++answers;
        status = response.status;
      });
      rir::serve_zip_asset(assets, request, responder);
      FUZZ_CHECK(answers == 1);
      FUZZ_CHECK(status == 200 || status == 404 || status == 500);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  check_archive(bytes);
  check_handler(bytes);
  return 0;
}
