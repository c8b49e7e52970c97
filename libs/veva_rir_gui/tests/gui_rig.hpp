#pragma once

// A GUI thread for session and command tests: this thread holds a lease (so
// the run loop runs here and the test pumps it) and views are built on the
// fake webview host in a temporary data folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>

#include "rir/testing/fake_host.hpp"
#include "test_runtime.hpp"
#include "veva_rir_gui/lease.hpp"
#include "veva_rir_gui/session.hpp"

namespace veva_rir_gui_test {

class GuiRig : public ::testing::Test {
 protected:
  void SetUp() override {
    auto lease = vrg::GuiThreadLease::acquire();
    ASSERT_TRUE(lease);
    lease_.emplace(std::move(lease).value());
    host_ = std::make_shared<rir::FakeWebViewHost>();
    folder_ = std::filesystem::temp_directory_path() /
              ("veva_rir_gui_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  void TearDown() override {
    pump_gui();
    lease_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  vrg::WebViewSessionConfig config(vrg::FrontendSource frontend = vrg::HtmlFrontend{"<p>editor</p>"}) {
    vrg::WebViewSessionConfig c;
    c.frontend = std::move(frontend);
    c.parent = 0x77;
    c.plugin_id = "com.quillon.tarrow";
    c.width = 1320;
    c.height = 860;
    c.min_width = 1100;
    c.min_height = 720;
    c.max_width = 2560;
    c.max_height = 1600;
    c.data_directory_override = folder_ / "data";
    auto host = host_;
    c.web_context_opener = [host](const std::filesystem::path& folder) {
      return std::variant<rir::WebContext, std::string>(rir::WebContext{host, folder.string()});
    };
    return c;
  }

  rir::FakeViewState& view() { return *host_->views.back(); }

  std::optional<vrg::GuiThreadLease> lease_;
  std::shared_ptr<rir::FakeWebViewHost> host_;
  std::filesystem::path folder_;
};

}  // namespace veva_rir_gui_test
