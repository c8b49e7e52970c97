#include "tarrow_plugin/plugin_core.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "platform/env.hpp"
#include "platform/utf16.hpp"

#include "tarrow_plugin/entry.hpp"

namespace tp = tarrow_plugin;
namespace va = veva_clap_adapter;

namespace {

class PluginCore : public ::testing::Test {
 protected:
  void SetUp() override {
    // Meter files of the processors built here go to a private folder.
    dir_ = std::filesystem::temp_directory_path() / ("tarrow-core-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    platform::set_env_var("LOCALAPPDATA", platform::path_to_utf8(dir_));
    // The product's log stays open for the rest of the process, so it must
    // not sit in the folder TearDown removes: on Windows that folder cannot
    // go while the file is open (and libstdc++'s remove_all then loops on
    // the file it has marked for deletion). The logger keeps that folder to
    // a bounded number of files.
    platform::set_env_var("VEVA_LOG_DIR",
                          platform::path_to_utf8(std::filesystem::temp_directory_path() / "tarrow-core-test-logs"));
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::filesystem::path dir_;
};

TEST_F(PluginCore, CreationChecksTheIdExactly) {
  EXPECT_EQ(tp::create_plugin_core("com.quillon.tarrow ", va::CreationBundle{}), nullptr);
  EXPECT_EQ(tp::create_plugin_core("com.quillon.tarro", va::CreationBundle{}), nullptr);
  EXPECT_NE(tp::create_plugin_core("com.quillon.tarrow", va::CreationBundle{}), nullptr);
}

TEST_F(PluginCore, EachInstanceOwnsItsStateAndOffersItsExtensions) {
  auto a_core = tp::create_plugin_core("com.quillon.tarrow", va::CreationBundle{});
  auto b_core = tp::create_plugin_core("com.quillon.tarrow", va::CreationBundle{});
  auto& a = dynamic_cast<tp::TarrowPluginCore&>(*a_core);
  auto& b = dynamic_cast<tp::TarrowPluginCore&>(*b_core);
  EXPECT_NE(a.store(), b.store());
  EXPECT_NE(a.ui_state(), b.ui_state());
  EXPECT_NE(a.subscriptions(), b.subscriptions());
  EXPECT_NE(a.params(), nullptr);
  EXPECT_NE(a.state(), nullptr);
  EXPECT_NE(a.audio_ports(), nullptr);
  EXPECT_NE(a.configurable_audio_ports(), nullptr);
  EXPECT_EQ(a.note_ports(), nullptr);
  EXPECT_EQ(a.render(), nullptr);
  EXPECT_EQ(a.tail(), nullptr);
  EXPECT_EQ(a.latency()->get(), 30u);  // the amplifier's two oversamplers
  EXPECT_EQ(a.channel_count(), 2u);
  EXPECT_EQ(a.size_state()->size(), (va::GuiSize{1320, 860}));
  EXPECT_FALSE(a.size_state()->unscaled_sizes());
#if RIR_HAS_CHROMIUM_HOST
  EXPECT_NE(a.gui(), nullptr);
  EXPECT_NE(a.gui_loop(), nullptr);
#else
  // No webview back end (the Windows build): no editor to offer, so the
  // host shows its own controls.
  EXPECT_EQ(a.gui(), nullptr);
  EXPECT_EQ(a.gui_loop(), nullptr);
#endif
}

TEST_F(PluginCore, ActivationSetsTheAudioContext) {
  auto core = tp::create_plugin_core("com.quillon.tarrow", va::CreationBundle{});
  auto& c = dynamic_cast<tp::TarrowPluginCore&>(*core);
  auto processor = c.activate(va::ActivateArgs{44100.0, 1, 512});
  ASSERT_TRUE(processor.ok());
  EXPECT_EQ(c.store()->sample_rate(), 44100.0f);
  EXPECT_EQ(c.store()->block_size(), 512u);
  EXPECT_TRUE(c.store()->active());
  EXPECT_EQ(c.latency()->get(), 30u);
  ASSERT_TRUE(c.deactivate(std::move(processor).value()).ok());
  EXPECT_EQ(c.store()->sample_rate(), 0.0f);
  EXPECT_EQ(c.store()->block_size(), 0u);
  EXPECT_FALSE(c.store()->active());
}

TEST(Product, ListsOnePlugin) {
  const auto* list = tp::entry_state().product().plugin_list();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->count(), 1u);
  EXPECT_FALSE(list->descriptor(1).has_value());
  EXPECT_EQ(list->descriptor(0)->id, "com.quillon.tarrow");
}

}  // namespace
