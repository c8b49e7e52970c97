/*
 * Checks, before a browser is pointed at an http or https URL, whether the server's address
 * accepts a TCP connection, and builds the HTML page shown when it does not. probe_url parses the
 * text with parse_url and picks the addresses to try. An IPv4 or IPv6 literal gives one address,
 * localhost gives both loopback addresses, and any other host or scheme is skipped. The addresses
 * are tried in order through try_connect, all sharing one kProbeBudgetMs budget, and the first
 * that connects ends the probe. url_error_page fills the failure into a page whose Retry script
 * fetches the URL again and replaces the page once that succeeds.
 */
#include "veva_rir_gui/url_probe.hpp"

// Only the text forms of addresses come from the OS headers here; the
// connection attempts go through the platform's socket layer.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#endif

#include <algorithm>
#include <charconv>
#include <chrono>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "platform/socket.hpp"

namespace veva_rir_gui {

namespace {

struct ParsedUrl {
  std::string scheme;        // lower case
  std::string host;          // as written (brackets kept off IPv6)
  bool host_is_ipv6 = false;
  std::optional<std::uint16_t> port;
  std::string serialized;    // scheme://host[:port]/path...
};

// Lowercases ASCII only: bytes outside A–Z, including every byte of a UTF-8 sequence, pass through
// unchanged whatever the C locale says.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return out;
}

// The small part of standard URL parsing the probe needs: scheme, host and
// port of a hierarchical URL, with the parser's error texts for what fails.
std::variant<ParsedUrl, std::string> parse_url(std::string_view text) {
  // Leading and trailing C0 controls and spaces are not part of a URL.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  // No colon, or a colon first, means there is no scheme. "localhost:5173" does parse, with scheme
  // "localhost" and no host, so probe_url skips it as a non-web scheme.
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::string("relative URL without a base");
  const std::string_view scheme_text = text.substr(0, colon);
  if (!std::isalpha(static_cast<unsigned char>(scheme_text[0]))) return std::string("relative URL without a base");
  for (char c : scheme_text) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
      return std::string("relative URL without a base");
    }
  }
  ParsedUrl url;
  url.scheme = lower(scheme_text);
  std::string_view rest = text.substr(colon + 1);
  // Only http and https get host and port parsing; any other scheme keeps the rest of the text
  // verbatim.
  const bool special = url.scheme == "http" || url.scheme == "https";
  if (!special) {
    url.serialized = url.scheme + ":" + std::string(rest);
    return url;
  }
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  // The authority ends at the first path, query or fragment delimiter; tail keeps that delimiter
  // and everything after it.
  const std::size_t end = rest.find_first_of("/\\?#");
  std::string_view authority = rest.substr(0, end);
  const std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.empty()) return std::string("empty host");
  std::string_view host = authority;
  std::string_view port_text;
  // In a bracketed host only "]:" may follow the closing bracket, and the text between the
  // brackets must be an address inet_pton accepts.
  if (authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::string("invalid IPv6 address");
    host = authority.substr(1, close - 1);
    url.host_is_ipv6 = true;
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::string("invalid IPv6 address");
      port_text = after.substr(1);
    }
    in6_addr probe{};
    if (inet_pton(AF_INET6, std::string(host).c_str(), &probe) != 1) return std::string("invalid IPv6 address");
  } else if (const std::size_t c = authority.rfind(':'); c != std::string_view::npos) {
    host = authority.substr(0, c);
    port_text = authority.substr(c + 1);
  }
  if (host.empty()) return std::string("empty host");
  for (char ch : host) {
    if (!url.host_is_ipv6 && (ch == ' ' || ch == '<' || ch == '>' || ch == '%' || ch == '^' || ch == '|')) {
      return std::string("invalid domain character");
    }
  }
  // A bare trailing colon ("host:") leaves port_text empty, so the default port applies.
  // from_chars into an unsigned rejects signs, and the end-pointer check rejects trailing text
  // such as "80x".
  if (!port_text.empty()) {
    unsigned value = 0;
    auto [p, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
    if (ec != std::errc() || p != port_text.data() + port_text.size() || value > 65535) {
      return std::string("invalid port number");
    }
    const std::uint16_t default_port = url.scheme == "http" ? 80 : 443;
    if (value != default_port) url.port = static_cast<std::uint16_t>(value);
  }
  // IPv6 text is kept as written; ipv6() later normalises it through inet_ntop.
  url.host = url.host_is_ipv6 ? std::string(host) : lower(host);
  std::string shown_host = url.host_is_ipv6 ? "[" + url.host + "]" : url.host;
  url.serialized = url.scheme + "://" + shown_host + (url.port ? ":" + std::to_string(*url.port) : "") +
                   (tail.empty() ? "/" : std::string(tail));
  return url;
}

// One address to try: its text is both what is connected to and what the
// failure lines show ("127.0.0.1:5173", "[::1]:5173").
struct Address {
  std::string text;
};

// Accepts only an IPv4 literal inet_pton parses; names give nullopt. The text keeps the host as
// written.
std::optional<Address> ipv4(const std::string& host, std::uint16_t port) {
  in_addr parsed{};
  if (inet_pton(AF_INET, host.c_str(), &parsed) != 1) return std::nullopt;
  return Address{fmt::format("{}:{}", host, port)};
}

// The address goes through inet_ntop, so the text is canonical: "0:0:0:0:0:0:0:1" with port 5173
// becomes "[::1]:5173".
std::optional<Address> ipv6(const std::string& host, std::uint16_t port) {
  in6_addr parsed{};
  if (inet_pton(AF_INET6, host.c_str(), &parsed) != 1) return std::nullopt;
  char shown[INET6_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET6, &parsed, shown, sizeof shown) == nullptr) return std::nullopt;
  return Address{fmt::format("[{}]:{}", shown, port)};
}

// One bounded connect; an error text, or nothing when it connected (the
// connection is closed at once).
std::optional<std::string> try_connect(const Address& address, std::chrono::milliseconds timeout) {
  // Nothing in this file signals this waker, so only the connect result or the timeout ends the
  // wait.
  const platform::Waker never_woken;
  std::error_code error;
  platform::TcpStream stream = platform::TcpStream::connect(address.text, timeout, never_woken, error);
  if (!error) return std::nullopt;
  return error.message();
}

}  // namespace

ProbeOutcome probe_url(std::string_view text) {
  // Winsock's address-text functions want the socket library started too.
  (void)platform::start_sockets();
  auto parsed = parse_url(text);
  // A parse failure reports the input text unchanged as the probe target.
  if (auto* error = std::get_if<std::string>(&parsed)) {
    return ProbeFailure{std::string(text), "URL parse failed: " + *error};
  }
  const ParsedUrl& url = std::get<ParsedUrl>(parsed);
  if (url.scheme != "http" && url.scheme != "https") return ProbeSkipped{};
  // The default port is derived again here, because ParsedUrl leaves port empty for 80 and 443.
  const std::uint16_t port = url.port.value_or(url.scheme == "http" ? 80 : 443);

  std::vector<Address> addresses;
  std::string target;
  if (url.host_is_ipv6) {
    if (auto a = ipv6(url.host, port)) addresses.push_back(*a);
    // If ipv6() rejects the host, the address list stays empty and the target falls back to the
    // serialized URL.
    target = addresses.empty() ? url.serialized : addresses.front().text;
  } else if (auto a = ipv4(url.host, port)) {
    addresses.push_back(*a);
    target = a->text;
  } else if (url.host == "localhost") {
    addresses.push_back(*ipv4("127.0.0.1", port));
    addresses.push_back(*ipv6("::1", port));
    target = fmt::format("localhost:{}", port);
  } else {
    return ProbeSkipped{};  // other names are left to the browser
  }

  using Clock = std::chrono::steady_clock;
  // One budget covers every attempt: if the first connect fails after 300 ms, the second gets the
  // budget minus 300 ms.
  const auto budget = std::chrono::milliseconds(kProbeBudgetMs);
  const auto start = Clock::now();
  std::vector<std::string> lines;
  for (const Address& address : addresses) {
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    // Once the budget is spent, the next address is recorded as timed out and the loop stops, so
    // no later address gets a line.
    if (spent >= budget) {
      lines.push_back(address.text + ": probe timeout elapsed");
      break;
    }
    auto failure = try_connect(address, budget - spent);
    // The first address that connects wins, and failures recorded for earlier addresses are
    // discarded.
    if (!failure) return ProbeReachable{};
    lines.push_back(address.text + ": " + *failure);
  }
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) joined += (i ? "; " : "") + lines[i];
  return ProbeFailure{target, joined};
}

// Works byte by byte, so UTF-8 passes through unchanged. The five escaped characters cover both
// element text and single- or double-quoted attribute values.
std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '"': out += "&quot;"; break;
      case '&': out += "&amp;"; break;
      case '\'': out += "&#39;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// Makes text fit inside a double-quoted JavaScript string in a script block. '<', '>' and '&'
// become hex escapes so "</script>" cannot end the element. U+2028 and U+2029 are escaped because
// engines before ES2019 treat them as line terminators inside string literals.
std::string escape_js_string(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // U+2028 and U+2029 are E2 80 A8 / E2 80 A9 in UTF-8.
    if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' && (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
      out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
      continue;
    }
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '<': out += "\\x3C"; break;
      case '>': out += "\\x3E"; break;
      case '&': out += "\\x26"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// Every literal CSS and script brace is doubled because fmt treats single braces as placeholders.
// The six placeholders take, in order, the HTML-escaped URL, target and error, the timeout, and
// then the JS-escaped URL and the timeout again. The URL therefore appears once escaped for HTML
// and once escaped for the script.
std::string url_error_page(std::string_view url, std::string_view target, std::string_view error) {
  return fmt::format(R"html(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Failed to load URL</title>
<style>
:root {{ color-scheme: dark; font-family: -apple-system, BlinkMacSystemFont, "Segoe UI", sans-serif; background: #111; color: #eee; }}
body {{ margin: 0; min-height: 100vh; display: grid; place-items: center; background: #111; }}
main {{ box-sizing: border-box; width: min(680px, 100vw); padding: 24px; }}
h1 {{ margin: 0 0 18px; font-size: 20px; font-weight: 650; }}
dl {{ display: grid; gap: 14px; margin: 0; }}
dt {{ margin-bottom: 5px; color: #aaa; font-size: 12px; font-weight: 700; text-transform: uppercase; }}
dd {{ margin: 0; }}
code, pre {{ font-family: ui-monospace, SFMono-Regular, Menlo, Consolas, monospace; font-size: 12px; }}
code {{ overflow-wrap: anywhere; }}
pre {{ white-space: pre-wrap; overflow-wrap: anywhere; margin: 0; padding: 10px; border: 1px solid #3a3a3a; background: #181818; }}
button {{ margin-top: 20px; height: 32px; padding: 0 14px; border: 1px solid #666; border-radius: 4px; background: #2b2b2b; color: #fff; font: inherit; cursor: pointer; }}
button:hover {{ background: #383838; }}
button:disabled {{ cursor: default; opacity: 0.65; }}
</style>
</head>
<body>
<main>
<h1>Failed to load URL</h1>
<dl>
<div><dt>URL</dt><dd><code>{}</code></dd></div>
<div><dt>Probe target</dt><dd><code>{}</code></dd></div>
<div><dt>Timeout</dt><dd><code>{} ms</code></dd></div>
<div><dt>Error</dt><dd><pre id="error">{}</pre></dd></div>
</dl>
<button type="button" id="retry">Retry</button>
<script>
const url = "{}";
const timeoutMs = {};
const button = document.getElementById("retry");
const errorText = document.getElementById("error");
button.addEventListener("click", () => {{
  button.disabled = true;
  button.textContent = "Retrying...";
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), timeoutMs);
  fetch(url, {{ method: "GET", mode: "no-cors", cache: "no-store", signal: controller.signal }})
    .then(() => {{
      window.location.replace(url);
    }})
    .catch((error) => {{
      errorText.textContent = "Retry failed: " + (error && error.message ? error.message : String(error));
      button.disabled = false;
      button.textContent = "Retry";
    }})
    .finally(() => {{
      clearTimeout(timer);
    }});
}});
</script>
</main>
</body>
</html>
)html",
                     escape_html(url), escape_html(target), kProbeBudgetMs, escape_html(error), escape_js_string(url),
                     kProbeBudgetMs);
}

}  // namespace veva_rir_gui
