/*
 * Pins the exact JSON of the two page messages: a parameter value with its display text, and a
 * UI-state text. Results are compared as dumped strings, so key order and number formatting are
 * part of what is checked. The value member is the float widened to double, so 0.55f becomes
 * 0.550000011920929, and non-finite values become null while the text still reads NaN, -inf, On or
 * Off.
 */
#include "tarrow_plugin/editor/page_messages.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace tp = tarrow_plugin;

namespace {

TEST(PageMessages, ParameterValueMessageOnTheWire) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    std::uint32_t id;
    float value;
    const char* json;
  };
  // Ids 0 and 64 print On or Off with 0.5 already On and 0.49 Off, even for NaN and infinity. Ids
  // 85 and 4000000000 print a plain number, and id 2 prints the dB form.
  const Case cases[] = {
      {0, 1.0f, R"({"parameterId":0,"text":"On","type":"parameter-value","value":1.0})"},
      {0, 0.0f, R"({"parameterId":0,"text":"Off","type":"parameter-value","value":0.0})"},
      // The widened digits of 0.55f, not the shortest 32-bit form.
      {6, 0.55f, R"({"parameterId":6,"text":"0.550","type":"parameter-value","value":0.550000011920929})"},
      {2, -75.5f, R"({"parameterId":2,"text":"-75.5 dB","type":"parameter-value","value":-75.5})"},
      {64, 0.5f, R"({"parameterId":64,"text":"On","type":"parameter-value","value":0.5})"},
      {84, 0.49f, R"({"parameterId":84,"text":"Off","type":"parameter-value","value":0.49000000953674316})"},
      {85, 0.1f, R"({"parameterId":85,"text":"0.1","type":"parameter-value","value":0.10000000149011612})"},
      {4000000000u, 1e-7f,
       R"({"parameterId":4000000000,"text":"0.0000001","type":"parameter-value","value":1.0000000116860974e-07})"},
      {85, 3.0f, R"({"parameterId":85,"text":"3","type":"parameter-value","value":3.0})"},
      {85, -0.5f, R"({"parameterId":85,"text":"-0.5","type":"parameter-value","value":-0.5})"},
      {85, nan, R"({"parameterId":85,"text":"NaN","type":"parameter-value","value":null})"},
      {86, -inf, R"({"parameterId":86,"text":"-inf","type":"parameter-value","value":null})"},
      // Never a non-number on the wire.
      {0, nan, R"({"parameterId":0,"text":"Off","type":"parameter-value","value":null})"},
      {64, inf, R"({"parameterId":64,"text":"On","type":"parameter-value","value":null})"},
  };
  for (const auto& c : cases) {
    // Tags each row with its id, so a failure shows which case broke. Ids repeat across rows,
    // though.
    SCOPED_TRACE(c.id);
    EXPECT_EQ(tp::parameter_value_message(c.id, c.value).dump(), c.json);
  }
}

// On continuous id 2, NaN and -inf must still produce a non-empty text string even though value is
// null.
TEST(PageMessages, NonFiniteContinuousValuesStillGetAText) {
  for (float v : {std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::infinity()}) {
    const rir::Json m = tp::parameter_value_message(2, v);
    EXPECT_TRUE(m["value"].is_null());
    EXPECT_TRUE(m["text"].is_string());
    EXPECT_FALSE(m["text"].get<std::string>().empty());
  }
}

// The UI-state text is carried as a JSON string without being parsed: an empty string stays empty,
// and embedded quotes and a newline are escaped, not interpreted.
TEST(PageMessages, UiStateMessageCopiesTheTextAsItIs) {
  EXPECT_EQ(tp::ui_state_message("").dump(), R"({"type":"ui-state","uiState":""})");
  EXPECT_EQ(tp::ui_state_message("{\"tab\":\"amp\"}\n").dump(), R"({"type":"ui-state","uiState":"{\"tab\":\"amp\"}\n"})");
}

}  // namespace
