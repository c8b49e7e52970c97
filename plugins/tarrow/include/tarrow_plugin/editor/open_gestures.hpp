#pragma once

// The gestures the page has begun and not yet ended, so that an editor
// closed in the middle of a drag can still end them: a host that saw a
// gesture begin and never end keeps the parameter latched (no automation
// read-back, an undo step that never closes). GUI thread only.

#include <cstdint>
#include <set>
#include <vector>

namespace tarrow_plugin {

class OpenGestures {
 public:
  void begin(std::uint32_t id) { open_.insert(id); }
  void end(std::uint32_t id) { open_.erase(id); }
  bool empty() const { return open_.empty(); }

  // The ids still open, in ascending order; the set is left empty.
  std::vector<std::uint32_t> take() {
    std::vector<std::uint32_t> ids(open_.begin(), open_.end());
    open_.clear();
    return ids;
  }

 private:
  std::set<std::uint32_t> open_;
};

}  // namespace tarrow_plugin
