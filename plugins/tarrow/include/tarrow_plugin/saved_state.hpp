#pragma once

// The document the host saves for an instance: the bypass, the 63 continuous
// values, the 21 switches and the page's UI state text, as compact JSON.

#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tarrow_plugin/param_store.hpp"

namespace tarrow_plugin {

// The page's UI state: opaque text under a reader-writer lock.
class UiState {
 public:
  std::string get() const {
    std::shared_lock lock(mutex_);
    return text_;
  }
  void set(std::string text) {
    std::unique_lock lock(mutex_);
    text_ = std::move(text);
  }

 private:
  mutable std::shared_mutex mutex_;
  std::string text_;
};

// A parsed document before it is applied: what was present, as read.
struct SavedState {
  bool bypass = false;
  std::vector<float> params;
  std::vector<float> switches;
  std::optional<std::string> ui_state;
};

// Writes the document for these values and UI state text.
std::string write_saved_state(const ParamValues& values, std::string_view ui_state);

// Reads a document (object or positional array form). Nothing on any error:
// bad syntax, wrong types, a recognised key given twice, an array of more
// than four elements, nesting deeper than 127, text after the value.
std::optional<SavedState> read_saved_state(std::string_view bytes);

// The values a parsed document stands for: the defaults, overwritten by the
// leading params and switches it carries.
ParamValues saved_state_values(const SavedState& state);

// A 32-bit float as the shortest decimal that reads back as the same float,
// never with an exponent, and with ".0" on whole numbers.
std::string format_state_number(float v);

}  // namespace tarrow_plugin
