#include "strict_json/strict_json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string nested(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(StrictJson, AcceptsAndRefusesTexts) {
  struct Case {
    std::string text;
    bool ok;
    std::string error_part;
  };
  const Case cases[] = {
      {R"({"a":1,"b":[true,null,"x"],"c":{"d":-2.5}})", true, ""},
      {R"({"a":1,"a":2})", false, "duplicate member \"a\""},
      {R"({"o":{"k":1,"k":1}})", false, "duplicate member \"k\""},
      {R"([{"k":1},{"k":2}])", true, ""},  // same key in sibling objects is fine
      {nested(127), true, ""},
      {nested(128), false, "nesting deeper than 127"},
      {"{\"a\":1", false, "parse error"},
      {"[1,]", false, "parse error"},
      {"", false, "parse error"},
      {"1 2", false, "parse error"},
      {"NaN", false, "parse error"},
      // A byte-order mark is not white space: refused like the other readers
      // of outside input refuse it.
      {"\xEF\xBB\xBF{}", false, "byte-order mark"},
      {"\xEF\xBB\xBF", false, "byte-order mark"},
      {"[\"\xEF\xBB\xBF\"]", true, ""},  // inside a string it is just a character
  };
  for (const auto& c : cases) {
    std::string error;
    const auto value = strict_json::parse(c.text, &error);
    EXPECT_EQ(value.has_value(), c.ok) << c.text.substr(0, 40);
    if (!c.ok) {
      EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
    }
  }
}

TEST(StrictJson, BuildsTheSameDocumentAsThePlainParser) {
  const std::string text = R"({"z":[1,2,{"y":"é"}],"a":{"b":{"c":[]}},"n":18446744073709551615,"f":0.5})";
  const auto value = strict_json::parse(text);
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(*value, nlohmann::json::parse(text));
  const auto ordered = strict_json::parse_ordered(text);
  ASSERT_TRUE(ordered.has_value());
  EXPECT_EQ(strict_json::dump(*ordered), text);
}

TEST(StrictJson, DuplicatesMayBeAllowed) {
  strict_json::Limits limits;
  limits.reject_duplicates = false;
  const auto value = strict_json::parse(R"({"a":1,"a":2})", nullptr, limits);
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ((*value)["a"], 2);
}

TEST(StrictJson, DumpReplacesInvalidUtf8) {
  nlohmann::json v = std::string("a\xff" "b");
  EXPECT_EQ(strict_json::dump(v), "\"a\xEF\xBF\xBD" "b\"");
}

TEST(StrictJson, WholeNumberReaders) {
  using nlohmann::json;
  EXPECT_EQ(strict_json::as_u64(json(5)), 5u);
  EXPECT_EQ(strict_json::as_u64(json(-1)), std::nullopt);
  EXPECT_EQ(strict_json::as_u64(json(1.0)), std::nullopt);
  EXPECT_EQ(strict_json::as_u64(json("1")), std::nullopt);
  EXPECT_EQ(strict_json::as_u32(json(4294967295u)), 4294967295u);
  EXPECT_EQ(strict_json::as_u32(json(4294967296u)), std::nullopt);
  EXPECT_EQ(strict_json::as_i64(json(-7)), -7);
  EXPECT_EQ(strict_json::as_i64(json(18446744073709551615u)), std::nullopt);
}

}  // namespace
