// The editor runtime with the real page archive in a real headless Chromium:
// the page loads from the archive, reads what it needs through the plug-in's
// commands and subscribes its parameter channel, which the poll then feeds.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "pellamy_run_loop/posix.hpp"
#include "tarrow_frontend_archive.hpp"
#include "tarrow_plugin/editor/editor_runtime.hpp"
#include "tarrow_plugin/editor/page_notify.hpp"
#include "tarrow_plugin/entry.hpp"
#include "veva_log/sink.hpp"
#include "veva_rir_gui/lease.hpp"
#include "editor/test_folder.hpp"

namespace tp = tarrow_plugin;
namespace vca = veva_clap_adapter;
namespace vrg = veva_rir_gui;

namespace {

class RecordingEdits : public vca::ParameterEdits {
 public:
  void begin_gesture(std::uint32_t) override {}
  void set_value(std::uint32_t, double) override {}
  void end_gesture(std::uint32_t) override {}
};

class EditorPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto lease = vrg::GuiThreadLease::acquire();
    ASSERT_TRUE(lease);
    lease_.emplace(std::move(lease).value());
    folder_ = tarrow_test::per_test_folder("tarrow_editor_page_");
  }
  void TearDown() override {
    runtime_.reset();
    pump_for(std::chrono::milliseconds(50));
    lease_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  void pump_for(std::chrono::milliseconds limit) {
    pump_until([] { return false; }, limit);
  }
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      auto loop = pellamy_run_loop::RunLoop::current();
      if (!loop) return false;
      pellamy_run_loop::posix::pump(*(*loop)->platform(), 10);
    }
    return true;
  }

  vca::Status open() {
    const auto& d = tp::plugin_descriptor();
    tp::EditorRuntimeContext c;
    c.commands.host_context.os = "linux";
    c.commands.ui_state_store = ui_state_;
    c.commands.param_store = store_;
    c.commands.subscriptions = subscriptions_;
    c.commands.descriptor = {std::string(d.id), std::string(d.name), std::string(d.vendor), std::string(d.version)};
    c.commands.parameter_edits = std::make_shared<RecordingEdits>();
    c.plugin_id = std::string(d.id);
    c.size_state = vrg::GuiSizeState::create(1320, 860, {1100, 720, 2560, 1600}).first;
    c.archive = tarrow_frontend_archive();
    c.data_directory_override = folder_ / "data";
    auto loop = pellamy_run_loop::RunLoop::current();
    if (!loop) return vca::PluginError::invalid_state();
    auto made = tp::PluginGuiRuntime::create(std::move(c), *loop, {vca::GuiApi::Win32, false}, 1320, 860,
                                             {vca::GuiApi::Win32, 0x77});
    if (!made.ok()) return made.error();
    runtime_ = std::move(made.value());
    return vca::success();
  }

  std::optional<vrg::GuiThreadLease> lease_;
  std::filesystem::path folder_;
  std::shared_ptr<tp::ParamStore> store_ = std::make_shared<tp::ParamStore>();
  std::shared_ptr<tp::UiState> ui_state_ = std::make_shared<tp::UiState>();
  std::shared_ptr<tp::GuiSubscriptions> subscriptions_ = tp::create_gui_subscriptions();
  std::unique_ptr<vrg::GuiRuntime> runtime_;
};

TEST_F(EditorPageTest, TheRealPageLoadsFromTheArchiveAndSubscribes) {
  veva_log::ScopedLogCapture capture;
  ASSERT_TRUE(open().ok());
  ASSERT_TRUE(runtime_->show().ok());
  ASSERT_TRUE(pump_until([&] { return tp::subscription_count(*subscriptions_) >= 1; }))
      << "the page never subscribed its parameter channel";
  // Nothing the page asked for was refused.
  for (const auto& record : capture.records()) {
    if (record.target == "frontend") {
      EXPECT_NE(record.level, veva_log::Level::Error) << record.message;
    }
  }
  runtime_.reset();
  EXPECT_EQ(tp::subscription_count(*subscriptions_), 0u);
}

}  // namespace
