/*
 * Exercises the params extension table the adapter gives a CLAP host, through an ExtensionTest
 * fixture bound to the "clap.params" id. Each test calls the table's entries with good and bad
 * arguments. It then checks the returned result and the exact warning, error or debug line logged
 * under the params target. LogSpy's facade matches records logged directly, and ring matches ones
 * that came through the realtime ring. The last test uses AdapterTest directly, so it can build an
 * instance that has no params object and call kParamsTable without the extension being offered.
 */
#include <cmath>
#include <cstring>

#include "instance_fixture.hpp"

namespace veva_clap_adapter_testing {
namespace {

using namespace clap_abi;
using veva_log::Level;
// Log target that every params-extension message checked in this file must carry exactly.
constexpr std::string_view kTarget = "veva_clap_adapter::abi::params_extension";

// Fixture binding ExtensionTest to the clap_plugin_params table found under the "clap.params" id.
class ParamsTest : public ExtensionTest<clap_plugin_params> {
 protected:
  ParamsTest() : ExtensionTest("clap.params") {}
};

TEST_F(ParamsTest, InfoRecordsCarryFlagsTextsAndRanges) {
  EXPECT_EQ(table->count(plugin), 2u);
  clap_param_info info;
  // Filling info with a non-zero byte first makes any field get_info leaves unwritten show up as a
  // mismatch, such as a name that is terminated but not zero-filled after it.
  std::memset(&info, 0x5A, sizeof info);
  // Index 1 is the second of the two parameters, the one carrying the mix id: get_info takes
  // positions, not ids.
  ASSERT_TRUE(table->get_info(plugin, 1, &info));
  EXPECT_EQ(info.id, kMixParamId);
  EXPECT_EQ(info.flags, CLAP_PARAM_IS_STEPPED | CLAP_PARAM_IS_AUTOMATABLE | CLAP_PARAM_IS_ENUM);
  EXPECT_EQ(info.cookie, nullptr);
  EXPECT_STREQ(info.name, "Mix");
  EXPECT_EQ(info.name[4], '\0');  // zero-filled, not just terminated
  EXPECT_STREQ(info.module, "");
  EXPECT_EQ(info.max_value, 1.0);
  EXPECT_EQ(info.default_value, 0.5);

  // Index 2 equals the count, one past the end, so the call fails and logs the index it got.
  EXPECT_FALSE(table->get_info(plugin, 2, &info));
  EXPECT_TRUE(logs.facade(Level::Warn, kTarget, "params.get_info: invalid index=2"));
  // A null output pointer is refused even for a valid index, with its own warning.
  EXPECT_FALSE(table->get_info(plugin, 0, nullptr));
  EXPECT_TRUE(logs.facade(Level::Warn, kTarget, "params.get_info: null output pointer index=0"));
}

TEST_F(ParamsTest, NamesAreCutAtTheFieldSize) {
  // A 300-char name must come out as 255 chars, so the terminator still fits in the name field.
  core->params_object->long_name = std::string(300, 'n');
  clap_param_info info{};
  ASSERT_TRUE(table->get_info(plugin, 0, &info));
  EXPECT_EQ(std::strlen(info.name), 255u);
}

TEST_F(ParamsTest, TopBitIdsAreRefusedOnlyUnderTheVst3Wrapper) {
  // One case per row: the format the instance is created under, the id given to the gain
  // parameter, whether get_info succeeds for index 0, and the expected error line or null.
  struct Case {
    vca::PluginFormat format;
    std::uint32_t id;
    bool offered;
    const char* log;
  } cases[] = {
      {vca::PluginFormat::Other, 0x80000000u, true, nullptr},
      {vca::PluginFormat::Vst3, 0x80000000u, false,
       "params.get_info: rejecting unsupported parameter id index=0 id=2147483648 format=vst3"},
      {vca::PluginFormat::Vst3, 0x7FFFFFFFu, true, nullptr},
      {vca::PluginFormat::Other, CLAP_INVALID_ID, false,
       "params.get_info: rejecting unsupported parameter id index=0 id=4294967295 format=unknown"},
  };
  for (const auto& c : cases) {
    // Every case rebuilds the instance with its format and a fresh CoreRecord before create, so
    // nothing carries over between cases.
    destroy();
    format = c.format;
    record = std::make_shared<CoreRecord>();
    ASSERT_NE(create(), nullptr);
    // The gain parameter sits at index 0 and gets the case's id after creation.
    core->params_object->gain_id = c.id;
    clap_param_info info{};
    // Under Vst3 only a top-bit id is refused: 0x80000000, logged as 2147483648, fails, while
    // 0x7FFFFFFF passes. CLAP_INVALID_ID is refused under Other too, which is logged as
    // format=unknown.
    EXPECT_EQ(table->get_info(plugin, 0, &info), c.offered) << c.id;
    if (c.log != nullptr) {
      EXPECT_TRUE(logs.facade(Level::Error, kTarget, c.log));
    }
  }
}

TEST_F(ParamsTest, ValuesAndTexts) {
  double value = -1.0;
  // The gain parameter reads back 1.0 from the fixture's stored values.
  ASSERT_TRUE(table->get_value(plugin, kGainParamId, &value));
  EXPECT_EQ(value, 1.0);
  EXPECT_FALSE(table->get_value(plugin, 99, &value));
  EXPECT_TRUE(logs.facade(Level::Warn, kTarget, "params.get_value: invalid param_id=99"));
  EXPECT_FALSE(table->get_value(plugin, 99, nullptr));
  EXPECT_TRUE(logs.facade(Level::Warn, kTarget, "params.get_value: null output pointer param_id=99"));

  char text[16];
  // The full text "0.50 x" is six chars and fits in 16.
  ASSERT_TRUE(table->value_to_text(plugin, kGainParamId, 0.5, text, sizeof text));
  EXPECT_STREQ(text, "0.50 x");
  // Capacity 4 keeps three chars plus the terminator, so "0.50 x" becomes "0.5", and the call
  // still reports success.
  ASSERT_TRUE(table->value_to_text(plugin, kGainParamId, 0.5, text, 4));
  EXPECT_STREQ(text, "0.5");
  // Capacity 1 holds only the terminator, giving an empty string, and the call still succeeds.
  ASSERT_TRUE(table->value_to_text(plugin, kGainParamId, 0.5, text, 1));
  EXPECT_STREQ(text, "");
  // Capacity 0 can't hold even the terminator, so the call fails and the ffi writer logs the
  // capacity and the text length of 6.
  EXPECT_FALSE(table->value_to_text(plugin, kGainParamId, 0.5, text, 0));
  EXPECT_TRUE(logs.facade(Level::Warn, "veva_clap_adapter::abi::ffi",
                          "ffi.write_c_str_buffer: invalid output buffer capacity=0 text_len=6"));
  EXPECT_FALSE(table->value_to_text(plugin, kGainParamId, 0.5, nullptr, 16));
  // An unknown id fails, and its warning names both the id and the value.
  EXPECT_FALSE(table->value_to_text(plugin, 99, 0.125, text, sizeof text));
  EXPECT_TRUE(logs.facade(Level::Warn, kTarget, "params.value_to_text: invalid param_id=99 value=0.125"));
  // Values are written as plain decimals, whatever their size.
  struct Written {
    // Each value is paired with the text its warning must show: no exponent for 1e-7 or 1e21, no
    // decimals for 1.0, and NaN and -inf spelled as listed.
    double value;
    const char* text;
  } written[] = {{1e-7, "0.0000001"}, {1.0, "1"}, {-2.5, "-2.5"}, {1e21, "1000000000000000000000"},
                 {std::nan(""), "NaN"}, {-HUGE_VAL, "-inf"}};
  for (const auto& w : written) {
    // An unknown id makes every call fail and log its value, so only the formatting of that value
    // is checked.
    EXPECT_FALSE(table->value_to_text(plugin, 99, w.value, text, sizeof text));
    EXPECT_TRUE(logs.facade(Level::Warn, kTarget, std::string("params.value_to_text: invalid param_id=99 value=") + w.text))
        << w.text;
  }

  // A successful parse logs at debug level the param id (7 for gain), the text, the parsed value
  // and the calling thread.
  ASSERT_TRUE(table->text_to_value(plugin, kGainParamId, "1.5", &value));
  EXPECT_EQ(value, 1.5);
  EXPECT_TRUE(logs.facade(Level::Debug, kTarget,
                          "params.text_to_value: param_id=7 text=1.5 value=1.5 thread=ThreadId(1)"));
}

TEST_F(ParamsTest, TextToValueRefusals) {
  // Each refused text comes with the warning it must log. The overflowing "1e999" is logged as
  // invalid, not as non-finite like "nan" and "inf".
  struct Case {
    const char* text;
    const char* log;
  } cases[] = {
      {"\xff\xfe", "params.text_to_value: invalid utf8 param_id=7"},
      {"abc", "params.text_to_value: invalid param_id=7 text=abc"},
      {"nan", "params.text_to_value: non-finite value param_id=7 text=nan"},
      {"inf", "params.text_to_value: non-finite value param_id=7 text=inf"},
      {"1e999", "params.text_to_value: invalid param_id=7 text=1e999"},
  };
  for (const auto& c : cases) {
    // The output starts at 42.0, so the check below proves that a refused parse leaves it
    // untouched.
    double value = 42.0;
    EXPECT_FALSE(table->text_to_value(plugin, kGainParamId, c.text, &value)) << c.text;
    EXPECT_EQ(value, 42.0);
    EXPECT_TRUE(logs.facade(Level::Warn, kTarget, c.log)) << c.log;
  }
  double value = 0.0;
  // A null text pointer has its own warning.
  EXPECT_FALSE(table->text_to_value(plugin, kGainParamId, nullptr, &value));
  EXPECT_TRUE(logs.facade(Level::Warn, kTarget, "params.text_to_value: null pointer param_id=7"));
}

TEST_F(ParamsTest, FlushAppliesInputBeforeSendingEditsAndSkipsNonFiniteValues) {
  // Three input events are queued: gain 0.3, then gain NaN, then 0.1 for the unknown id 1234.
  InputList in;
  clap_event_param_value v{};
  v.header = {sizeof v, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
  v.param_id = kGainParamId;
  v.value = 0.3;
  in.add(v);
  // The NaN value follows 0.3, so had it been applied the gain would not end at 0.3.
  v.value = std::nan("");
  in.add(v);
  v.param_id = 1234;
  v.value = 0.1;
  in.add(v);
  // A pending mix edit is queued before flush and must come out in the output list.
  record->parameter_edits->set_value(kMixParamId, 0.9);
  OutputList out;
  table->flush(plugin, in.get(), out.get());
  // Gain holds 0.3: the NaN event was skipped rather than stored.
  EXPECT_EQ(core->values->gain.load(), 0.3);
  // Exactly one output event, the mix edit, so the input events are not copied to the output.
  EXPECT_EQ(out.size(), 1u);
  // The product's failure is reported, and the edits left anyway.
  EXPECT_TRUE(logs.ring(Level::Warn, "veva_clap_adapter::params",
                        "parameter_edits.apply_input: parameter apply failed: invalid parameter"));
}

TEST_F(ParamsTest, AQuietFlushLogsNothing) {
  InputList empty;
  OutputList out;
  // Logs are cleared after setup, so only what this flush writes is checked.
  logs.clear();
  table->flush(plugin, empty.get(), out.get());
  EXPECT_EQ(out.size(), 0u);
  // messages matches both direct and ring records, so all three targets must be silent either way.
  EXPECT_TRUE(logs.messages("veva_clap_adapter::abi::params_extension").empty());
  EXPECT_TRUE(logs.messages("veva_clap_adapter::params").empty());
  EXPECT_TRUE(logs.messages("veva_clap_adapter::events").empty());
}

TEST_F(AdapterTest, FlushWithoutAParamsObjectStillDeliversEdits) {
  // With params disabled the instance offers no clap.params extension. Even so, flush called
  // straight through kParamsTable must still drain pending edits.
  options.params = false;
  ASSERT_NE(create(), nullptr);
  EXPECT_EQ(plugin->get_extension(plugin, "clap.params"), nullptr);
  // A begun gesture on parameter 3 is a pending edit that flush turns into one output event.
  record->parameter_edits->begin_gesture(3);
  OutputList out;
  // A null input list is passed, and output is still written.
  vca::abi::kParamsTable.flush(plugin, nullptr, out.get());
  EXPECT_EQ(out.size(), 1u);
  EXPECT_TRUE(logs.ring(Level::Warn, "veva_clap_adapter::abi::params_extension", "params.flush: plugin has no parameters"));
  // count on an instance without parameters returns 0 and logs a warning.
  EXPECT_EQ(vca::abi::kParamsTable.count(plugin), 0u);
  EXPECT_TRUE(logs.facade(Level::Warn, "veva_clap_adapter::abi::params_extension", "params.count: plugin has no parameters"));
}

}  // namespace
}  // namespace veva_clap_adapter_testing
