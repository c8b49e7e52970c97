/*
 * Turns a PluginError into text. text gives a fixed phrase for each kind, or the stored message
 * for Message; to_string copies that result. debug names the kind and, for a message, wraps the
 * text in quotes with escapes.
 */
#include "veva_clap_adapter/plugin_error.hpp"

#include <fmt/format.h>

namespace veva_clap_adapter {

std::string PluginError::to_string() const { return std::string(text()); }

std::string_view PluginError::text() const noexcept {
  switch (kind_) {
    case Kind::InvalidParameter: return "invalid parameter";
    case Kind::InvalidState: return "invalid state";
    case Kind::UnsupportedHostGuiThreadingModel: return "unsupported host GUI threading model";
    case Kind::RequiresInactive: return "operation requires inactive processing state";
    // Only the Message kind returns the stored text; the other kinds ignore it.
    case Kind::Message: return text_;
  }
  // Reached only for a value outside the enum.
  return text_;
}

namespace {

// Quoted and escaped like a string literal: \" \\ \n \r \t \0 and \u{..} for
// the other control characters; everything else (UTF-8 included) as is.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (u < 0x20 || u == 0x7f) {
          // Doubled braces are literal braces in fmt.
          out += fmt::format("\\u{{{:x}}}", u);
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string PluginError::debug() const {
  switch (kind_) {
    case Kind::InvalidParameter: return "InvalidParameter";
    case Kind::InvalidState: return "InvalidState";
    case Kind::UnsupportedHostGuiThreadingModel: return "UnsupportedHostGuiThreadingModel";
    case Kind::RequiresInactive: return "RequiresInactive";
    // A message a<tab>"b becomes Message("a\t\"b").
    case Kind::Message: return "Message(" + quoted(text_) + ")";
  }
  return {};
}

}  // namespace veva_clap_adapter
