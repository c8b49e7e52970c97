/*
 * Tests the strict_json library: tables of texts run through parse() and read_events() check which
 * are accepted and which failure message or event trace results. Trace turns the events of one
 * reading into a space-separated string for comparison, and nested() and nested_trace() build
 * texts and traces at and past the depth limit. Further tests cover duplicate members when
 * allowed, the writer's handling of invalid UTF-8 and the range checks of the whole-number
 * readers.
 */
#include "strict_json/strict_json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

// depth opening brackets then as many closing ones; nested(2) is "[[]]".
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
    // Only the first 40 bytes are printed, so a failure on a deeply nested text stays readable.
    EXPECT_EQ(value.has_value(), c.ok) << c.text.substr(0, 40);
    if (!c.ok) {
      // Parser failures are matched on "parse error", which nlohmann's parse messages contain.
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
  // The ordered dump reproduces the input byte for byte: member order kept, é written raw and
  // 18446744073709551615 kept exact.
  EXPECT_EQ(strict_json::dump(*ordered), text);
}

std::string nested_trace(std::size_t depth) {
  std::string out;
  // For depth 2 this builds "[ [ ] ]", the trace Trace writes for nested(2).
  for (std::size_t k = 0; k < 2 * depth; ++k) out += std::string(k ? " " : "") + (k < depth ? "[" : "]");
  return out;
}

// Writes the events it is told as a compact trace.
class Trace : public strict_json::Events {
 public:
  std::string out;
  bool null() override { return put("n"); }
  bool boolean(bool v) override { return put(v ? "t" : "f"); }
  bool number_unsigned(std::uint64_t v) override { return put("u" + std::to_string(v)); }
  bool number_integer(std::int64_t v) override { return put("i" + std::to_string(v)); }
  bool number_float(double v, std::string_view text) override {
    // Only the sign, whether the value is zero and the number's own text are written, so the trace
    // does not depend on how a double is formatted.
    return put("d" + std::string(std::signbit(v) ? "-" : "+") + (v == 0 ? "0" : "x") + "<" + std::string(text) + ">");
  }
  bool string(std::string& v) override { return put("s" + v); }
  bool key(std::string& k) override { return put("k" + k); }
  bool start_object() override { return put("{"); }
  bool end_object() override { return put("}"); }
  bool start_array() override { return put("["); }
  bool end_array() override { return put("]"); }

 private:
  bool put(const std::string& event) {
    out += (out.empty() ? "" : " ") + event;
    return true;
  }
};

// The event reader tells every value as written: integers that fit 64 bits
// as integers, every other number (-0 and those beyond 64 bits among them)
// as a double with its own text, strings unescaped.
TEST(StrictJson, EventsOfAText) {
  struct Case {
    std::string text;
    std::string trace;  // empty: refused
  };
  // 18446744073709551616 and -9223372036854775809 each lie just outside 64 bits and arrive as
  // doubles; 1e-400 underflows to a positive zero, while 1e400 is refused.
  const Case cases[] = {
      {R"({"a":[1,-2,true,null],"b":"x\u00e9\n"})", "{ ka [ u1 i-2 t n ] kb sx\xc3\xa9\n }"},
      {"[-0,0,-0.0,18446744073709551615,18446744073709551616,-9223372036854775809,2.5e0,1e-400]",
       "[ d-0<-0> u0 d-0<-0.0> u18446744073709551615 d+x<18446744073709551616> d-x<-9223372036854775809> "
       "d+x<2.5e0> d+0<1e-400> ]"},
      {" \t\r\n7 ", "u7"},
      {"1e400", ""},
      {"01", ""},
      {"[1,]", ""},
      {"\xEF\xBB\xBF{}", ""},
      {"[\"\xff\"]", ""},
      {"[\"\\ud800\"]", ""},
      {"[\"a\tb\"]", ""},
      {R"({"k":1,"k":2})", ""},
      {nested(127), nested_trace(127)},
      {nested(128), ""},
  };
  for (const auto& c : cases) {
    Trace trace;
    const bool ok = strict_json::read_events(c.text, trace);
    EXPECT_EQ(ok, !c.trace.empty()) << c.text.substr(0, 40);
    if (ok) {
      EXPECT_EQ(trace.out, c.trace) << c.text.substr(0, 40);
    }
  }
  strict_json::Limits limits;
  limits.reject_duplicates = false;
  Trace repeated;
  // With duplicates allowed the event reader reports both members in text order.
  EXPECT_TRUE(strict_json::read_events(R"({"k":1,"k":2})", repeated, limits));
  EXPECT_EQ(repeated.out, "{ kk u1 kk u2 }");
}

TEST(StrictJson, DuplicatesMayBeAllowed) {
  strict_json::Limits limits;
  limits.reject_duplicates = false;
  const auto value = strict_json::parse(R"({"a":1,"a":2})", nullptr, limits);
  ASSERT_TRUE(value.has_value());
  // The later member replaces the earlier one.
  EXPECT_EQ((*value)["a"], 2);
}

TEST(StrictJson, DumpReplacesInvalidUtf8) {
  nlohmann::json v = std::string("a\xff" "b");
  // The 0xFF byte comes out as the three UTF-8 bytes of the replacement character.
  EXPECT_EQ(strict_json::dump(v), "\"a\xEF\xBF\xBD" "b\"");
}

TEST(StrictJson, WholeNumberReaders) {
  using nlohmann::json;
  EXPECT_EQ(strict_json::as_u64(json(5)), 5u);
  EXPECT_EQ(strict_json::as_u64(json(-1)), std::nullopt);
  // A whole float is still refused: only integer types pass.
  EXPECT_EQ(strict_json::as_u64(json(1.0)), std::nullopt);
  EXPECT_EQ(strict_json::as_u64(json("1")), std::nullopt);
  EXPECT_EQ(strict_json::as_u32(json(4294967295u)), 4294967295u);
  // One past the 32-bit maximum is refused.
  EXPECT_EQ(strict_json::as_u32(json(4294967296u)), std::nullopt);
  EXPECT_EQ(strict_json::as_i64(json(-7)), -7);
  EXPECT_EQ(strict_json::as_i64(json(18446744073709551615u)), std::nullopt);
}

}  // namespace
