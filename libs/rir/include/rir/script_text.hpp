#pragma once

// Scripts that native code evaluates in the page. Everything placed inside
// them from a command result, a page message or a channel message is JSON
// written by the JSON writer, with invalid UTF-8 replaced and U+2028/U+2029
// escaped (they end a line in older script engines), so no value can break
// out of the expression it sits in.

#include <cstdint>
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

// Several scripts as one text, run in order, each in its own block guarded so
// that an exception in one is reported (as an uncaught one would be) and the
// next still runs.
std::string joined_scripts(std::span<const std::string> scripts);
void append_joined_scripts(std::string& out, std::span<const std::string> scripts);

}  // namespace rir
