/*
 * Checks that rir::append_json_string escapes each sample text exactly as strict_json::dump does
 * for the same string, and that its output parses back as JSON; the samples cover quotes, control
 * and separator characters, and several kinds of broken UTF-8.
 */
#include "rir/script_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "strict_json/strict_json.hpp"

namespace {

std::string as_json_string(std::string_view text) {
  // Seeding one character and cutting it off afterwards proves the call appends to out instead of
  // replacing what is there.
  std::string out = "x";  // appends, never replaces
  rir::append_json_string(out, text);
  return out.substr(1);
}

// The hand-written writer for large scripts must give what the JSON writer
// gives, invalid UTF-8 included.
TEST(ScriptText, JsonStringsAsTheJsonWriterWritesThem) {
  const std::vector<std::string> texts = {
      "",
      "plain",
      "q\"'\\ </script> \t\n\r\b\f \x01\x1f\x7f",
      "\u00e9\u20ac\U0001F600 \u2028\u2029",
      "bad \xFF byte",
      "cut \xE2\x82",
      "cut \xE2\x82 inside \xF0\x9F\x98x",
      "surrogate \xED\xA0\x80 end",
      "overlong \xC0\xAF \xE0\x80\xAF \xF0\x80\x80\xAF",
      "above \xF4\x90\x80\x80 max",
      "\xF0\x9F\x98",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    const std::string ours = as_json_string(text);
    auto back = strict_json::parse(ours);
    ASSERT_TRUE(back.has_value()) << ours;
    EXPECT_EQ(ours, strict_json::dump(nlohmann::json(text)));
  }
}

}  // namespace
