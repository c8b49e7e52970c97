#pragma once

// Strict reading of JSON that comes from outside (state streams, page messages,
// protocol lines, ability arguments), and safe compact writing.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace strict_json {

struct Limits {
  // Deepest nesting of arrays and objects that is accepted (the outermost
  // container is level 1).
  std::size_t max_depth = 127;
  // Refuse an object that names one member twice.
  bool reject_duplicates = true;
};

// Parses one whole JSON text. On failure returns nothing and, when `error` is
// given, stores a short description ("duplicate member \"a\"", "nesting deeper
// than 127", or the parser's own message). Never throws.
std::optional<nlohmann::json> parse(std::string_view text, std::string* error = nullptr,
                                    const Limits& limits = {});
std::optional<nlohmann::ordered_json> parse_ordered(std::string_view text, std::string* error = nullptr,
                                                    const Limits& limits = {});

// Compact text; invalid UTF-8 in strings is replaced, never thrown.
std::string dump(const nlohmann::json& value);
std::string dump(const nlohmann::ordered_json& value);

// Whole-number readers that refuse fractions, out-of-range values and other types.
std::optional<std::uint64_t> as_u64(const nlohmann::json& value);
std::optional<std::int64_t> as_i64(const nlohmann::json& value);
std::optional<std::uint32_t> as_u32(const nlohmann::json& value);

}  // namespace strict_json
