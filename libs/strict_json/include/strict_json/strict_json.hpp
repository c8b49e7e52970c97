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

// What read_events() reports of one JSON text, in text order, for readers
// that decode straight into their own fields instead of building a document:
// such a reader holds about what it keeps, however many values a text has.
// A handler that returns false stops the reading; the text is then refused.
class Events {
 public:
  virtual ~Events() = default;
  virtual bool null() = 0;
  virtual bool boolean(bool value) = 0;
  // A number written without fraction or exponent that fits 64 bits, except
  // -0: non-negative ones as unsigned, negative ones as signed.
  virtual bool number_unsigned(std::uint64_t value) = 0;
  virtual bool number_integer(std::int64_t value) = 0;
  // Every other number (-0 included), with its own text. The value is the
  // nearest double; a number too small for a double reads as a zero of its
  // sign, and one too large is refused before it gets here.
  virtual bool number_float(double value, std::string_view text) = 0;
  // Unescaped UTF-8; the handler may move from it.
  virtual bool string(std::string& value) = 0;
  virtual bool key(std::string& name) = 0;
  virtual bool start_object() = 0;
  virtual bool end_object() = 0;
  virtual bool start_array() = 0;
  virtual bool end_array() = 0;
};

// Reads one whole JSON text into `events`, under the same rules and limits as
// parse(), and stops at the first failure: what the handler was told until
// then is all it gets. False on any failure, with a short description in
// `error` when given ("stopped by the reader" when a handler refused).
bool read_events(std::string_view text, Events& events, const Limits& limits = {}, std::string* error = nullptr);

// Compact text; invalid UTF-8 in strings is replaced, never thrown.
std::string dump(const nlohmann::json& value);
std::string dump(const nlohmann::ordered_json& value);

// Whole-number readers that refuse fractions, out-of-range values and other types.
std::optional<std::uint64_t> as_u64(const nlohmann::json& value);
std::optional<std::int64_t> as_i64(const nlohmann::json& value);
std::optional<std::uint32_t> as_u32(const nlohmann::json& value);

}  // namespace strict_json
