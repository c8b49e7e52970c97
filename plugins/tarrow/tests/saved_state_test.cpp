/*
 * Covers the saved-state document: how parameter values, bypass and an opaque UI string are
 * written as JSON, how numbers are formatted, and how documents are read back. The reader accepts
 * the written object form and a four-element array of bypass, params, switches and ui_state.
 * Values a document omits come back as defaults. Wrong types, repeated known keys, trailing text
 * and nesting that is too deep are rejected.
 */
#include "tarrow_plugin/saved_state.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tp = tarrow_plugin;

namespace {

// A freshly built store gives the default values that the written document is compared against.
tp::ParamValues defaults() { return tp::snapshot_values(tp::ParamStore{}); }

TEST(SavedState, FreshDocumentBytes) {
  const std::string doc = tp::write_saved_state(defaults(), "");
  EXPECT_TRUE(doc.starts_with(R"({"bypass":false,"params":[0.0,-75.5,0.0,6.0,-9.0,0.55,0.0,0.4,)")) << doc;
  EXPECT_TRUE(doc.ends_with(
      R"(0.25,0.5,0.15,0.5,0.0,0.0,0.0],"switches":[1.0,0.0,1.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,)"
      R"(1.0,1.0,1.0,0.0,0.0,0.0,1.0,0.0,0.0],"ui_state":""})")) << doc;
}

TEST(SavedState, NumberLayout) {
  struct Case {
    float v;
    const char* text;
  };
  // Each number gets the shortest decimal that reads back as the same float, always with a
  // fractional part. 1e-7 is written without an exponent, and the sign of negative zero is kept.
  const Case cases[] = {{0.0f, "0.0"},      {6.0f, "6.0"},          {0.55f, "0.55"},  {-75.5f, "-75.5"},
                        {0.041f, "0.041"}, {1e-7f, "0.0000001"}, {-0.0f, "-0.0"}, {24.0f, "24.0"}};
  for (const auto& c : cases) EXPECT_EQ(tp::format_state_number(c.v), c.text);
}

TEST(SavedState, RoundTripKeepsEveryValueAndTheUiState) {
  tp::ParamStore store;
  store.set_plain(22, 7.3);
  store.set_plain(33, -0.37);
  store.set_plain(81, 1.0);
  store.set_bypass(true);
  // The UI string holds quotes, "</script>", U+2028 and a control byte, and all of them must come
  // back unchanged.
  const std::string ui = "{\"tab\":\"amp\",\"q\":\"\\\"</script>\xe2\x80\xa8\x01\"}";
  const std::string doc = tp::write_saved_state(tp::snapshot_values(store), ui);
  const auto parsed = tp::read_saved_state(doc);
  ASSERT_TRUE(parsed.has_value());
  const tp::ParamValues back = tp::saved_state_values(*parsed);
  const tp::ParamValues orig = tp::snapshot_values(store);
  EXPECT_EQ(back.values, orig.values);
  EXPECT_TRUE(back.bypass);
  EXPECT_EQ(parsed->ui_state, ui);
}

TEST(SavedState, AcceptedDocuments) {
  {
    const auto s = tp::read_saved_state(R"({"params":[1,2,3]})");
    ASSERT_TRUE(s);
    const auto v = tp::saved_state_values(*s);
    EXPECT_EQ(v.values[0], 1.0f);
    EXPECT_EQ(v.values[1], 2.0f);
    EXPECT_EQ(v.values[2], 3.0f);
    EXPECT_EQ(v.values[3], 6.0f);
    EXPECT_FALSE(v.bypass);
    EXPECT_FALSE(s->ui_state.has_value());
  }
  {
    // In the array form, the three switch values land on indices 63 to 65. The two of them that
    // default to on are turned off, and index 76 keeps its default.
    const auto s = tp::read_saved_state(R"([true,[],[0,0,0],"x"])");
    ASSERT_TRUE(s);
    const auto v = tp::saved_state_values(*s);
    EXPECT_TRUE(v.bypass);
    EXPECT_EQ(v.values[63], 0.0f);
    EXPECT_EQ(v.values[65], 0.0f);
    EXPECT_EQ(v.values[76], 1.0f);  // eq.on keeps its default
    EXPECT_EQ(s->ui_state, "x");
  }
  {
    // Seventy params are accepted as read, and the out-of-range first value of 99 clamps to 24
    // only when applied to the store.
    std::string many = "{\"params\":[99";
    for (int i = 1; i < 70; ++i) many += ",0.5";
    many += "]}";
    const auto s = tp::read_saved_state(many);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->params.size(), 70u);
    tp::ParamStore store;
    tp::apply_values(store, tp::saved_state_values(*s));
    EXPECT_EQ(store.value(0), 24.0f);
  }
  const char* fine[] = {
      "{}",
      " \t\r\n{} \n",
      R"({"version":3,"extra":{"a":[1,{"b":null}],"bypass":"not ours"},"more":[[[]]]})",
      R"({"x":1,"x":2})",  // unknown keys may repeat
      "[]",
      R"([false])",
      R"({"params":[1e300]})",  // saturates, then clamps on apply
  };
  for (const char* doc : fine) EXPECT_TRUE(tp::read_saved_state(doc).has_value()) << doc;
}

TEST(SavedState, RejectedDocuments) {
  // 127 nested arrays inside the object are rejected, while 126 below pass.
  const std::string deep = "{\"extra\":" + std::string(127, '[') + std::string(127, ']') + "}";
  const char* bad[] = {
      "",
      "   ",
      R"({"bypass":true,"bypass":false})",
      R"({"bypass":1})",
      R"({"ui_state":null})",
      R"({"params":null})",
      R"({"params":{"a":1}})",
      R"({"params":[1,"2"]})",
      R"({"params":[[1]]})",
      R"({"switches":[true]})",
      R"({"bypass":[true]})",
      R"([true,[],[],"x",5])",
      R"([1])",
      R"({} x)",
      R"({}})",
      R"({"params":[1,2)",
      R"("just text")",
      "7",
      "null",
      R"({"params":[1e999]})",
      "\xef\xbb\xbf{}",  // a byte-order mark is not white space
  };
  // 1e999 is rejected because it overflows a double, whereas 1e300 above parses and only saturates
  // the float.
  for (const char* doc : bad) EXPECT_FALSE(tp::read_saved_state(doc).has_value()) << doc;
  EXPECT_FALSE(tp::read_saved_state(deep).has_value());
  const std::string ok_deep = "{\"extra\":" + std::string(126, '[') + std::string(126, ']') + "}";
  EXPECT_TRUE(tp::read_saved_state(ok_deep).has_value());
}

}  // namespace
