#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace veva_clap_adapter {

// The one error type product operations return. Its display text is what log
// lines embed after "failed: " and what the editor layers show, so the texts
// are fixed.
class PluginError {
 public:
  enum class Kind : std::uint8_t {
    InvalidParameter = 0,
    InvalidState = 1,
    UnsupportedHostGuiThreadingModel = 2,
    RequiresInactive = 3,
    Message = 4,
  };

  static PluginError invalid_parameter() { return PluginError(Kind::InvalidParameter); }
  static PluginError invalid_state() { return PluginError(Kind::InvalidState); }
  static PluginError unsupported_host_gui_threading_model() {
    return PluginError(Kind::UnsupportedHostGuiThreadingModel);
  }
  static PluginError requires_inactive() { return PluginError(Kind::RequiresInactive); }
  static PluginError message(std::string text) { return PluginError(Kind::Message, std::move(text)); }

  Kind kind() const noexcept { return kind_; }
  // The owned text of a Message error; empty for the other kinds.
  const std::string& message_text() const noexcept { return text_; }

  // Display form: "invalid parameter", ..., or the message itself.
  std::string to_string() const;
  // The same text without a copy, for the audio thread.
  std::string_view text() const noexcept;
  // Debug form: the variant name; Message("...") with the text quoted and escaped.
  std::string debug() const;

  friend bool operator==(const PluginError&, const PluginError&) = default;

 private:
  explicit PluginError(Kind kind, std::string text = {}) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;
};

}  // namespace veva_clap_adapter
