/*
 * Checks the two renderings of PluginError, the value-or-error behaviour of Result and Status, and
 * the mapping of ProcessStatus onto CLAP process codes.
 */
#include <gtest/gtest.h>

#include "veva_clap_adapter/plugin_core.hpp"
#include "veva_clap_adapter/plugin_error.hpp"
#include "veva_clap_adapter/result.hpp"

namespace veva_clap_adapter {
namespace {

TEST(PluginError, DisplayAndDebugTexts) {
  struct Case {
    PluginError error;
    const char* display;
    const char* debug;
  };
  const Case cases[] = {
      {PluginError::invalid_parameter(), "invalid parameter", "InvalidParameter"},
      {PluginError::invalid_state(), "invalid state", "InvalidState"},
      {PluginError::unsupported_host_gui_threading_model(), "unsupported host GUI threading model",
       "UnsupportedHostGuiThreadingModel"},
      {PluginError::requires_inactive(), "operation requires inactive processing state", "RequiresInactive"},
      {PluginError::message("no chain"), "no chain", "Message(\"no chain\")"},
      {PluginError::message("say \"hi\"\\\n\t\x01"), "say \"hi\"\\\n\t\x01",
       "Message(\"say \\\"hi\\\"\\\\\\n\\t\\u{1}\")"},
      {PluginError::message("Größe"), "Größe", "Message(\"Größe\")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.to_string(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

TEST(Result, CarriesValueOrError) {
  // Result is built implicitly from either a value or a PluginError, and ok() tells which one it
  // holds.
  Result<int> good = 7;
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(good.value(), 7);

  Result<int> bad = PluginError::invalid_state();
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), PluginError::invalid_state());

  Status done = success();
  EXPECT_TRUE(done.ok());
  Status failed = PluginError::message("x");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().to_string(), "x");
}

TEST(ProcessStatus, MapsToClapStatusPlusOne) {
  // Each enumerator is compared with the named CLAP constant, so the mapping holds whatever the
  // numeric values are.
  EXPECT_EQ(to_clap_status(ProcessStatus::Continue), clap_abi::CLAP_PROCESS_CONTINUE);
  EXPECT_EQ(to_clap_status(ProcessStatus::ContinueIfNotQuiet), clap_abi::CLAP_PROCESS_CONTINUE_IF_NOT_QUIET);
  EXPECT_EQ(to_clap_status(ProcessStatus::Tail), clap_abi::CLAP_PROCESS_TAIL);
  EXPECT_EQ(to_clap_status(ProcessStatus::Sleep), clap_abi::CLAP_PROCESS_SLEEP);
}

}  // namespace
}  // namespace veva_clap_adapter
