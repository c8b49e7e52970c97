/*
 * Serves a custom-scheme request from a ZIP archive. open indexes entry names to positions,
 * mime_type_for picks a Content-Type from the file extension, and serve_zip_asset maps the request
 * path to an entry, reads it and answers with permissive CORS headers. Copies of ZipAssets share
 * one archive, and each lookup and read runs under that archive's mutex. A read that throws marks
 * the archive poisoned, and every later request then gets a 500.
 */
#include "rir/zip_assets.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace rir {
namespace {

constexpr std::string_view kOctetStream = "application/octet-stream";

// Error answers carry the CORS header too, so the page can read them.
HttpResponse error_response(int status, std::string body) {
  return HttpResponse{status, {{"Content-Type", "text/plain"}, {"Access-Control-Allow-Origin", "*"}}, std::move(body)};
}

// Only ASCII letters change, and other bytes pass through unchanged.
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::variant<ZipAssets, std::string> ZipAssets::open(std::span<const std::uint8_t> bytes) {
  auto opened = ZipArchive::open(bytes);
  if (auto* error = std::get_if<ZipError>(&opened)) return error->message;
  ZipAssets assets;
  assets.archive = std::make_shared<SharedZipArchive>();
  assets.archive->archive = std::move(std::get<ZipArchive>(opened));
  const auto& entries = assets.archive->archive.entries();
  assets.names.reserve(entries.size());
  // If two entries share a name, the later index overwrites the earlier one.
  for (std::size_t i = 0; i < entries.size(); ++i) assets.names[entries[i].name] = i;
  return assets;
}

std::string_view mime_type_for(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 28> kTypes{{
      {"avif", "image/avif"},       {"bin", "application/octet-stream"},
      {"css", "text/css"},          {"csv", "text/csv"},
      {"gif", "image/gif"},         {"htm", "text/html"},
      {"html", "text/html"},        {"ico", "image/x-icon"},
      {"jpeg", "image/jpeg"},       {"jpg", "image/jpeg"},
      {"js", "text/javascript"},    {"json", "application/json"},
      {"map", "application/json"},  {"mjs", "text/javascript"},
      {"mp3", "audio/mpeg"},        {"otf", "font/otf"},
      {"pdf", "application/pdf"},   {"png", "image/png"},
      {"svg", "image/svg+xml"},     {"ttf", "font/ttf"},
      {"txt", "text/plain"},        {"wasm", "application/wasm"},
      {"wav", "audio/wav"},         {"webmanifest", "application/manifest+json"},
      {"webp", "image/webp"},       {"woff", "font/woff"},
      {"woff2", "font/woff2"},      {"xml", "text/xml"},
  }};
  // Either separator ends a directory part.
  const std::size_t slash = name.find_last_of("/\\");
  const std::string_view file = slash == std::string_view::npos ? name : name.substr(slash + 1);
  const std::size_t dot = file.rfind('.');
  // For example, "img/Logo.PNG" gives the extension "png" and so image/png. "README" and "notes."
  // have no extension and get application/octet-stream.
  if (dot == std::string_view::npos || dot + 1 == file.size()) return kOctetStream;
  const std::string ext = lower_ascii(file.substr(dot + 1));
  for (const auto& [known, type] : kTypes) {
    if (known == ext) return type;
  }
  return kOctetStream;
}

void serve_zip_asset(const ZipAssets& assets, const HttpRequest& request, const Responder& responder) {
  // Preflight requests are answered without touching the archive.
  if (request.method == "OPTIONS") {
    responder.respond(HttpResponse{200,
                                   {{"Access-Control-Allow-Origin", "*"},
                                    {"Access-Control-Allow-Methods", "GET, POST, OPTIONS"},
                                    {"Access-Control-Allow-Headers", "*"}},
                                   {}});
    return;
  }

  // Percent-escapes are deliberately not decoded: names are looked up as sent.
  const std::string_view path = request.path();
  std::string name;
  if (path.empty() || path == "/") {
    name = "index.html";
  } else {
    // Strips every leading slash, so "//a/b" becomes "a/b". A path of only slashes gives npos,
    // which the min turns into an empty name.
    name.assign(path.substr(std::min(path.find_first_not_of('/'), path.size())));
  }

  HttpResponse response;
  {
    // One lock covers lookup, open and read, since the archive is shared.
    std::unique_lock lock(assets.archive->mutex);
    if (assets.archive->poisoned) {
      lock.unlock();
      responder.respond(error_response(500, "Internal Server Error: Failed to lock ZIP archive"));
      return;
    }
    auto found = assets.names.find(name);
    if (found == assets.names.end()) {
      // Falls back to the same name with backslashes, for archives that store paths that way.
      std::string backslashed = name;
      std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
      found = assets.names.find(backslashed);
    }
    if (found == assets.names.end()) {
      // Each error path unlocks before calling the responder, so the responder never runs under
      // the lock.
      lock.unlock();
      responder.respond(error_response(404, "Not Found"));
      return;
    }
    auto opened = assets.archive->archive.open_entry(found->second);
    if (auto* error = std::get_if<ZipError>(&opened)) {
      lock.unlock();
      if (error->kind == ZipError::Kind::NotFound) {
        responder.respond(error_response(404, "Not Found"));
      } else {
        responder.respond(error_response(500, "Internal Server Error: " + error->message));
      }
      return;
    }
    bool read_ok = false;
    try {
      read_ok = ZipArchive::read(std::get<ZipEntryData>(opened), response.body);
    } catch (...) {
      // Out of memory while holding the archive: later readers must not
      // trust whatever state this left behind.
      assets.archive->poisoned = true;
    }
    if (!read_ok) {
      lock.unlock();
      responder.respond(error_response(500, "Internal Server Error: Failed to read ZIP file"));
      return;
    }
  }
  // The headers are built after the lock is released, and the body is moved into the response.
  response.status = 200;
  response.headers = {{"Content-Type", std::string(mime_type_for(name))},
                      {"Access-Control-Allow-Origin", "*"},
                      {"Access-Control-Allow-Methods", "GET, POST, OPTIONS"},
                      {"Access-Control-Allow-Headers", "*"}};
  responder.respond(std::move(response));
}

}  // namespace rir
