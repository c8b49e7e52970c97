#include "veva_log/filter.hpp"

#include <gtest/gtest.h>

namespace veva_log {
namespace {

TEST(Filter, DirectivesAndLongestPrefix) {
  struct Case {
    const char* spec;
    Level level;
    const char* target;
    bool enabled;
  };
  const Case cases[] = {
      {"info", Level::Info, "veva_clap_adapter::abi", true},
      {"info", Level::Debug, "veva_clap_adapter::abi", false},
      {"DEBUG", Level::Debug, "anything", true},
      {"warn,veva_clap_adapter=trace", Level::Trace, "veva_clap_adapter::events", true},
      {"warn,veva_clap_adapter=trace", Level::Info, "rir::webview", false},
      {"warn,veva_clap_adapter=trace", Level::Warn, "rir::webview", true},
      // The longest matching prefix wins, in either order of writing.
      {"veva_clap_adapter=error,veva_clap_adapter::events=debug", Level::Debug, "veva_clap_adapter::events", true},
      {"veva_clap_adapter::events=debug,veva_clap_adapter=error", Level::Debug, "veva_clap_adapter::abi", false},
      // A bare target enables everything below it; other targets stay off.
      {"tarrow_plugin", Level::Trace, "tarrow_plugin::plugin::params", true},
      {"tarrow_plugin", Level::Error, "veva_log::rt", false},
      {"tarrow_plugin=", Level::Trace, "tarrow_plugin", true},
      // Later directives for one target replace earlier ones.
      {"rir=trace,rir=warn", Level::Info, "rir::webview", false},
      {"off", Level::Error, "x", false},
      {"info,frontend=off", Level::Error, "frontend", false},
      // Unreadable directives are ignored; nothing usable means errors only.
      {"info,veva_log=loud", Level::Debug, "veva_log::rt", false},
      {"", Level::Error, "x", true},
      {"", Level::Warn, "x", false},
      {" , ,", Level::Warn, "x", false},
      {"debug/some.*regex", Level::Debug, "x", true},
      {" warn , rir = debug ", Level::Debug, "rir::webview", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Filter::parse(c.spec).enabled(c.level, c.target), c.enabled)
        << "spec='" << c.spec << "' level=" << int(c.level) << " target=" << c.target;
  }
}

TEST(Filter, DefaultIsInfoEverywhere) {
  const Filter f = Filter::everything_at(Level::Info);
  EXPECT_TRUE(f.enabled(Level::Info, "any::target"));
  EXPECT_FALSE(f.enabled(Level::Debug, "any::target"));
}

}  // namespace
}  // namespace veva_log
