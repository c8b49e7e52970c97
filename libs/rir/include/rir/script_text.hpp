#pragma once

// Scripts that native code evaluates in the page. Everything placed inside
// them from a command result, a page message or a channel message is JSON
// written by the JSON writer, with invalid UTF-8 replaced and U+2028/U+2029
// escaped (they end a line in older script engines), so no value can break
// out of the expression it sits in.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace rir {

// Compact JSON, safe to place in script text.
std::string script_json(const nlohmann::json& value);
std::string script_json(const nlohmann::ordered_json& value);

// "window.__RIR_INTERNALS__.invoke[<id>](<json>)"
std::string result_reply_script(std::uint32_t callback, std::string_view json);
// "window.__RIR_INTERNALS__.invoke[<id>](new Error(<json>))"
std::string error_reply_script(std::uint32_t error, std::string_view json);
// "window.__RIR_INTERNALS__.runCallback(<id>, <envelope>)"
std::string run_callback_script(std::uint32_t channel, std::string_view envelope);
// Fetches a parked channel message by its data id and hands it on with its index.
std::string channel_fetch_script(std::uint32_t channel, std::uint32_t index, std::uint32_t data_id);

// Appends `text` as a JSON string (quotes included), as the JSON writer would
// write it: invalid UTF-8 becomes U+FFFD. For large texts sent often, into a
// buffer that keeps its capacity.
void append_json_string(std::string& out, std::string_view text);

// One script of an evaluation. A channel delivery keeps its channel and
// envelope apart, so that deliveries queued together reach the page as one
// call that takes the envelopes as data: a page compiles that many times
// faster than one guarded statement per delivery.
struct PageScript {
  // The script; for a delivery, its envelope.
  std::string text;
  // Set for a delivery: the channel whose callback takes the envelope.
  std::optional<std::uint32_t> channel;
  // Made for the document the page shows now: runs only while it still does.
  bool bound = false;

  static PageScript delivery(std::uint32_t channel, std::string envelope) {
    return PageScript{std::move(envelope), channel, false};
  }
  // The script as evaluated on its own.
  std::string standalone() const;
};

// Several scripts as one text, run in order, each as if evaluated alone: an
// exception in one is reported (as an uncaught one would be) and the next
// still runs. Consecutive deliveries go as one
// "window.__RIR_INTERNALS__.runCallbacks([[<id>, <envelope>], ...])". With a
// `document_token` (from the page's document-start notice, [0-9a-z] only),
// bound scripts run only in the document that has that token: a page that
// reloaded meanwhile drops them.
std::string joined_scripts(std::span<const PageScript> scripts, std::string_view document_token = {});
void append_joined_scripts(std::string& out, std::span<const PageScript> scripts,
                           std::string_view document_token = {});

}  // namespace rir
