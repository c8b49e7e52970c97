#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veva_log/log.hpp"

namespace veva_log {

// A log filter in the RUST_LOG syntax: a comma-separated list of `level`,
// `target` and `target=level` directives. A record passes when the directive
// with the longest target that is a prefix of the record's target (a bare
// level being the empty target) allows its level; with no matching directive
// it is dropped. A bare target enables every level; a later directive for the
// same target replaces an earlier one; unreadable directives are ignored, and
// so is a "/regex" suffix.
class Filter {
 public:
  // Level names, case-insensitive: off, error, warn, info, debug, trace.
  // Off is 0; the others match Level.
  using LevelLimit = std::uint8_t;

  static Filter parse(std::string_view spec);
  static Filter everything_at(Level level);

  bool enabled(Level level, std::string_view target) const noexcept;

 private:
  struct Directive {
    std::optional<std::string> target;
    LevelLimit limit;
  };
  void insert(Directive directive);

  std::vector<Directive> directives_;  // sorted by target length, shortest first
};

}  // namespace veva_log
