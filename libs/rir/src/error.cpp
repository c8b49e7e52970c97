/*
 * Renders the library's error kinds as the text shown to callers, and maps general errors onto
 * channel errors.
 */
#include "rir/error.hpp"

namespace rir {

std::string RirError::text() const {
  switch (kind) {
    case Kind::WebView: return "WebView error: " + payload;
    case Kind::WebViewClosed: return "WebView is closed";
    case Kind::RunLoopNotInitialized: return "RunLoop is not initialized on the current thread";
    case Kind::Io: return "IO error: " + payload;
    case Kind::PathNotFound: return "Path not found: " + payload;
  }
  // Reached only for a kind value outside the listed enumerators, and yields empty text.
  return {};
}

ChannelError ChannelError::from(const RirError& error) {
  // Only a closed view keeps its own kind. Every other error becomes a WebView error carrying the
  // full text; for example, an Io error with payload disk gives WebView error: IO error: disk. The
  // channel id is 0 because a RirError names no channel.
  if (error.kind == RirError::Kind::WebViewClosed) return {Kind::WebViewClosed, {}, 0};
  return {Kind::WebView, error.text(), 0};
}

std::string ChannelError::text() const {
  switch (kind) {
    case Kind::WebView: return "WebView error: " + payload;
    case Kind::WebViewClosed: return "WebView is closed";
    case Kind::Json: return "JSON serialization error: " + payload;
    case Kind::ChannelNotFound: return "Channel " + std::to_string(channel_id) + " not found";
    case Kind::ChannelClosed: return "Channel already closed";
    case Kind::InvalidChannelId: return "Invalid channel ID format: " + payload;
  }
  return {};
}

}  // namespace rir
