#pragma once

// The service's only output besides the network: whole lines on standard error.

#include <optional>
#include <string>
#include <string_view>

namespace ostrel_service {

// Writes `line` and "\n" in one piece; lines from different threads never mix.
void console_line(std::string_view line);

// A name from a client as it may appear on a console line: tab, CR, LF and NUL
// as \t \r \n \0 and every other non-printable character as \u{hex}, so a name
// can never start a forged line or hide text. Printable text is unchanged.
std::string console_name(std::string_view name);

// The debug form of an optional name used on the "registered" line:
// None, or Some("...") with \\ and \" escaped as well.
std::string debug_optional(const std::optional<std::string>& name);

}  // namespace ostrel_service
