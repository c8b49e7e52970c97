#pragma once

// Serving the page's files from a ZIP archive held in memory, under a custom
// scheme: "/" gives index.html, OPTIONS gets the preflight answer, a missing
// entry 404, a damaged one 500.

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "rir/http.hpp"
#include "rir/zip_archive.hpp"

namespace rir {

struct SharedZipArchive {
  std::mutex mutex;
  // Set when a reader failed while holding the lock; later requests get 500.
  bool poisoned = false;
  ZipArchive archive;
};

struct ZipAssets {
  std::shared_ptr<SharedZipArchive> archive;
  std::unordered_map<std::string, std::size_t> names;

  // Opens the archive over `bytes` (kept in place) and indexes every entry
  // name exactly as stored; a later duplicate name wins. The error is the
  // reader's text.
  static std::variant<ZipAssets, std::string> open(std::span<const std::uint8_t> bytes);
};

// The content type for a file name's extension; "application/octet-stream"
// when there is none or it is unknown.
std::string_view mime_type_for(std::string_view name);

void serve_zip_asset(const ZipAssets& assets, const HttpRequest& request, const Responder& responder);

}  // namespace rir
