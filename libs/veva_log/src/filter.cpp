/*
 * Parses a comma-separated directive list of the RUST_LOG form into a Filter and answers whether a
 * level and target pass it. Each directive pairs an optional target prefix with a limit from 0
 * (off) to 5 (trace). Directives stay sorted by target length, so enabled scans from the back and
 * uses the longest matching prefix, with the untargeted directive matching everything.
 */
#include "veva_log/filter.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace veva_log {

namespace {

std::string_view trim(std::string_view s) {
  const auto not_space = [](char c) { return !std::isspace(static_cast<unsigned char>(c)); };
  while (!s.empty() && !not_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && !not_space(s.back())) s.remove_suffix(1);
  return s;
}

// Case-insensitive comparison of two equal-length strings, byte by byte through tolower.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::optional<Filter::LevelLimit> parse_level(std::string_view text) {
  static constexpr std::array<std::string_view, 6> kNames = {"off", "error", "warn", "info", "debug", "trace"};
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (iequals(text, kNames[i])) return static_cast<Filter::LevelLimit>(i);
  }
  return std::nullopt;
}

constexpr Filter::LevelLimit kMaxLimit = 5;

}  // namespace

// A directive for an existing target, or a second untargeted one, replaces that limit, so the last
// one wins. Otherwise the directive is appended and stable-sorted by target length, with
// untargeted counting as 0.
void Filter::insert(Directive directive) {
  for (auto& existing : directives_) {
    if (existing.target == directive.target) {
      existing.limit = directive.limit;
      return;
    }
  }
  directives_.push_back(std::move(directive));
  std::stable_sort(directives_.begin(), directives_.end(), [](const Directive& a, const Directive& b) {
    return (a.target ? a.target->size() : 0) < (b.target ? b.target->size() : 0);
  });
}

// Example: "warn, net=debug, net::tcp" gives untargeted warn, net at debug and net::tcp at trace.
// A bare non-level word or "name=" means full level. "name=bogus" is ignored, and everything after
// '/' is discarded.
Filter Filter::parse(std::string_view spec) {
  Filter filter;
  // A "/regex" part filters messages in other implementations; we keep only
  // the directives.
  if (const auto slash = spec.find('/'); slash != std::string_view::npos) spec = spec.substr(0, slash);
  while (!spec.empty()) {
    const auto comma = spec.find(',');
    std::string_view part = trim(spec.substr(0, comma));
    spec = comma == std::string_view::npos ? std::string_view{} : spec.substr(comma + 1);
    if (part.empty()) continue;

    const auto eq = part.find('=');
    if (eq == std::string_view::npos) {
      if (auto level = parse_level(part)) {
        filter.insert({std::nullopt, *level});
      } else {
        filter.insert({std::string(part), kMaxLimit});
      }
      continue;
    }
    const std::string_view name = trim(part.substr(0, eq));
    const std::string_view value = trim(part.substr(eq + 1));
    if (value.find('=') != std::string_view::npos) continue;  // "a=b=c": unreadable
    if (value.empty()) {
      filter.insert({std::string(name), kMaxLimit});
    } else if (auto level = parse_level(value)) {
      filter.insert({std::string(name), *level});
    }
  }
  // Nothing usable in the variable: errors only.
  if (filter.directives_.empty()) filter.insert({std::nullopt, static_cast<LevelLimit>(Level::Error)});
  return filter;
}

Filter Filter::everything_at(Level level) {
  Filter filter;
  filter.insert({std::nullopt, static_cast<LevelLimit>(level)});
  return filter;
}

// Example with the filter above: target "net::tcp::x" at Debug matches net::tcp first and passes;
// "db" at Info falls to warn and fails. Prefixes are plain string starts. With no match, the
// result is false.
bool Filter::enabled(Level level, std::string_view target) const noexcept {
  for (auto it = directives_.rbegin(); it != directives_.rend(); ++it) {
    if (!it->target || target.starts_with(*it->target)) {
      return static_cast<LevelLimit>(level) <= it->limit;
    }
  }
  return false;
}

}  // namespace veva_log
