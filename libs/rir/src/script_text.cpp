/*
 * Produces the JavaScript text that is evaluated in the page: reply and channel-delivery calls
 * into window.__RIR_INTERNALS__, JSON that can sit inside a script, and batches of scripts joined
 * into one. script_json dumps a value and escapes U+2028 and U+2029 so the text also parses as
 * JavaScript source. append_json_string quotes raw text and replaces malformed UTF-8.
 * append_joined_scripts wraps each piece in its own try block and merges neighbouring channel
 * deliveries into one runCallbacks call.
 */
#include "rir/script_text.hpp"

#include <fmt/format.h>

#include "platform/utf8.hpp"
#include "strict_json/strict_json.hpp"

namespace rir {
namespace {

// Strings are the only place where non-ASCII can appear in JSON text, and
// there "\u2028" means the same character, so a plain byte replacement is
// exact.
std::string escape_line_separators(std::string text) {
  static constexpr std::string_view kLs = "\xE2\x80\xA8";
  static constexpr std::string_view kPs = "\xE2\x80\xA9";
  std::size_t at = 0;
  // Searches only for the two-byte lead that both separators share. On a near miss it steps past
  // those two bytes, and after a replacement it steps past the six escape characters, so no text
  // is examined twice.
  while ((at = text.find("\xE2\x80", at)) != std::string::npos) {
    // rest is shorter than 3 bytes when the lead sits at the very end, so it cannot match there.
    const std::string_view rest(text.data() + at, std::min<std::size_t>(3, text.size() - at));
    if (rest == kLs) {
      text.replace(at, 3, "\\u2028");
      at += 6;
    } else if (rest == kPs) {
      text.replace(at, 3, "\\u2029");
      at += 6;
    } else {
      at += 2;
    }
  }
  return text;
}

}  // namespace

std::string script_json(const nlohmann::json& value) { return escape_line_separators(strict_json::dump(value)); }
std::string script_json(const nlohmann::ordered_json& value) {
  return escape_line_separators(strict_json::dump(value));
}

std::string result_reply_script(std::uint32_t callback, std::string_view json) {
  return fmt::format("window.__RIR_INTERNALS__.invoke[{}]({})", callback, json);
}

std::string error_reply_script(std::uint32_t error, std::string_view json) {
  return fmt::format("window.__RIR_INTERNALS__.invoke[{}](new Error({}))", error, json);
}

std::string run_callback_script(std::uint32_t channel, std::string_view envelope) {
  return fmt::format("window.__RIR_INTERNALS__.runCallback({}, {})", channel, envelope);
}

// Placeholders are positional: {0} is the channel, {1} the index and {2} the data id, and doubled
// braces are literal JavaScript braces. The fetched data is delivered as message and index, and a
// failed fetch is only logged to the console.
std::string channel_fetch_script(std::uint32_t channel, std::uint32_t index, std::uint32_t data_id) {
  return fmt::format(
      "window.__RIR_INTERNALS__.fetchChannelData(\"__rir_channel_fetch_data__\", "
      "{{\"X-Channel-Data-Id\": \"{2}\"}}).then(function (r) {{ "
      "window.__RIR_INTERNALS__.runCallback({0}, {{\"message\": r, \"index\": {1}}}); }})"
      ".catch(function (e) {{ console.error(e); }})",
      channel, index, data_id);
}

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;  // start of the bytes copied as they are
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 1;
    // A well-formed multi-byte sequence is kept as it is, and utf8_step reports how many bytes it
    // covers.
    if (c >= 0x80) {
      const platform::Utf8Step step = platform::utf8_step(text, i);
      if (step.length > 0) {
        i += step.length;
        continue;
      }
      // One U+FFFD for the longest start that could have become a character.
      length = step.incomplete ? text.size() - i : step.bad_length;
    }
    out.append(text.substr(run, i - run));
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out += "\xEF\xBF\xBD";  // bytes that start no well-formed sequence
        }
    }
    // Skips the byte just escaped, or the whole malformed stretch replaced above, and starts a new
    // run after it.
    i += length;
    run = i;
  }
  out.append(text.substr(run));
  out.push_back('"');
}

std::string PageScript::standalone() const {
  // A channel script sent alone is wrapped in a runCallback call; any other script is used as it
  // is.
  return channel ? run_callback_script(*channel, text) : text;
}

void append_joined_scripts(std::string& out, std::span<const PageScript> scripts, std::string_view document_token) {
  // reportError hands the exception to the page's error handlers and the
  // console just as an uncaught one would; the console is the fallback.
  // runCallbacks guards each delivery of a run the same way.
  static constexpr std::string_view kOpen = "try {\n";
  static constexpr std::string_view kClose =
      "\n} catch (e) { if (typeof reportError === 'function') { reportError(e); } else { console.error(e); } }\n";
  static constexpr std::string_view kRunOpen = "window.__RIR_INTERNALS__.runCallbacks([";
  static constexpr std::string_view kRunClose = "])";
  // A script gets the document check only when a token is given and the script is marked bound.
  const auto guarded = [&](std::size_t i) { return !document_token.empty() && scripts[i].bound; };
  // Deliveries run together only when they share the guard.
  const auto delivery_at = [&](std::size_t i, bool guard) {
    return i < scripts.size() && scripts[i].channel.has_value() && guarded(i) == guard;
  };
  std::size_t size = out.size();
  // An estimate for the reserve; the 16 per script is headroom, not an exact count.
  for (const auto& script : scripts) size += kOpen.size() + script.text.size() + kClose.size() + 16;
  out.reserve(size);
  for (std::size_t i = 0; i < scripts.size();) {
    const bool guard = guarded(i);
    if (guard) {
      out += "if ((window.__RIR_INTERNALS__ || {}).documentToken === \"";
      out += document_token;
      out += "\") {\n";
    }
    out += kOpen;
    // Two or more adjacent deliveries with the same guard become one runCallbacks call in one try
    // block. Example: with no token, deliveries A on channel 3 and B on channel 4 followed by a
    // plain script give runCallbacks([[3,A],[4,B]]) in one block and the plain script in a second
    // block.
    if (delivery_at(i, guard) && delivery_at(i + 1, guard)) {
      out += kRunOpen;
      for (bool first = true; delivery_at(i, guard); ++i, first = false) {
        if (!first) out += ',';
        out += '[';
        out += std::to_string(*scripts[i].channel);
        out += ',';
        out += scripts[i].text;
        out += ']';
      }
      out += kRunClose;
    } else {
      // A lone delivery or a plain script gets its own try block.
      if (scripts[i].channel) {
        out += run_callback_script(*scripts[i].channel, scripts[i].text);
      } else {
        out += scripts[i].text;
      }
      ++i;
    }
    out += kClose;
    if (guard) out += "}\n";
  }
}

std::string joined_scripts(std::span<const PageScript> scripts, std::string_view document_token) {
  std::string joined;
  append_joined_scripts(joined, scripts, document_token);
  return joined;
}

}  // namespace rir
