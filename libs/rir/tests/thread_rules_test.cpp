// Using GUI-thread objects from another thread is a programming error that
// stops the process before anything is touched.
#include <gtest/gtest.h>

#include <thread>

#include "rir/testing/gui_fixture.hpp"
#include "rir/command.hpp"

namespace {

TEST(ThreadRulesDeathTest, RegistryReferenceUsedOffItsThreadStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  rir::ThreadBoundRegistry bound(rir::CommandRegistry::create());
  EXPECT_DEATH(
      {
        std::thread other([&] { (void)bound.get(); });
        other.join();
      },
      "rir command registry used off the GUI thread");
}

class ThreadRulesTest : public rir_test::GuiFixture {};

TEST_F(ThreadRulesTest, ViewReleasedOffItsThreadStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  build(rir::CommandRegistry::create());
  EXPECT_DEATH(
      {
        std::thread other([&] { owner_.reset(); });
        other.join();
      },
      "rir WebView released off the thread that owns it");
}

}  // namespace
