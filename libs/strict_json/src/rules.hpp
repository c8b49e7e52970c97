#pragma once

// Internal: the rules every reader of this library applies while it reads.

#include <set>
#include <string>
#include <vector>

#include "strict_json/strict_json.hpp"

namespace strict_json::detail {

// The nesting and duplicate-member rules, checked while reading, before
// anything deep or repeated is built. Shared by every reader here.
class Rules {
 public:
  explicit Rules(const Limits& limits) : limits_(limits) {}

  bool open() {
    if (frames_.size() + 1 > limits_.max_depth) return fail("nesting deeper than " + std::to_string(limits_.max_depth));
    frames_.emplace_back();
    return true;
  }
  void close() { frames_.pop_back(); }
  bool key(const std::string& k) {
    if (limits_.reject_duplicates && !frames_.back().insert(k).second) return fail("duplicate member \"" + k + "\"");
    return true;
  }
  bool fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }
  const std::string& error() const { return error_; }

 private:
  const Limits& limits_;
  // The member names seen in each open object (and an empty set per array).
  std::vector<std::set<std::string>> frames_;
  std::string error_;
};

}  // namespace strict_json::detail
