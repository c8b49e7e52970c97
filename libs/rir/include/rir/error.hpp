#pragma once

// The error values of the webview bridge and their texts.

#include <cstdint>
#include <optional>
#include <string>

namespace rir {

struct RirError {
  enum class Kind { WebView, WebViewClosed, RunLoopNotInitialized, Io, PathNotFound };
  Kind kind;
  std::string payload;

  static RirError web_view(std::string text) { return {Kind::WebView, std::move(text)}; }
  static RirError closed() { return {Kind::WebViewClosed, {}}; }
  static RirError run_loop_not_initialized() { return {Kind::RunLoopNotInitialized, {}}; }
  static RirError io(std::string text) { return {Kind::Io, std::move(text)}; }
  static RirError path_not_found(std::string path) { return {Kind::PathNotFound, std::move(path)}; }

  std::string text() const;
  bool operator==(const RirError&) const = default;
};

struct ChannelError {
  enum class Kind { WebView, WebViewClosed, Json, ChannelNotFound, ChannelClosed, InvalidChannelId };
  Kind kind;
  std::string payload;
  std::uint32_t channel_id = 0;

  // WebViewClosed stays; anything else becomes WebView with the whole text.
  static ChannelError from(const RirError& error);
  static ChannelError invalid_channel_id(std::string value) { return {Kind::InvalidChannelId, std::move(value), 0}; }

  std::string text() const;
  bool operator==(const ChannelError&) const = default;
};

// Success is the empty value.
using RirStatus = std::optional<RirError>;
using ChannelStatus = std::optional<ChannelError>;

}  // namespace rir
