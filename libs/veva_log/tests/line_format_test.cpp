/*
 * Checks format_line's exact output. Each line is the bracketed UTC time to the second, the level
 * padded to five characters and the target, then the message. Each further line of a multi-line
 * message is indented four spaces, and the whole ends with a newline.
 */
#include "veva_log/line_format.hpp"

#include <gtest/gtest.h>

namespace veva_log {
namespace {

TEST(LineFormat, ExactLines) {
  // The expected lines show 09:30:05, so the .999 milliseconds are cut off, not rounded up to the
  // next second.
  const auto t = platform::SystemTime(std::chrono::milliseconds(1738315805999));  // 09:30:05.999Z
  struct Case {
    Level level;
    const char* message;
    const char* line;
  };
  const Case cases[] = {
      {Level::Info, "activating audio processor: plugin_id=x",
       "[2025-01-31T09:30:05Z INFO  veva_clap_adapter::abi] activating audio processor: plugin_id=x\n"},
      {Level::Error, "e", "[2025-01-31T09:30:05Z ERROR veva_clap_adapter::abi] e\n"},
      {Level::Warn, "w", "[2025-01-31T09:30:05Z WARN  veva_clap_adapter::abi] w\n"},
      {Level::Debug, "d", "[2025-01-31T09:30:05Z DEBUG veva_clap_adapter::abi] d\n"},
      {Level::Trace, "", "[2025-01-31T09:30:05Z TRACE veva_clap_adapter::abi] \n"},
      {Level::Info, "first\nsecond\nthird",
       "[2025-01-31T09:30:05Z INFO  veva_clap_adapter::abi] first\n    second\n    third\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_line(t, c.level, "veva_clap_adapter::abi", c.message), c.line);
  }
}

}  // namespace
}  // namespace veva_log
