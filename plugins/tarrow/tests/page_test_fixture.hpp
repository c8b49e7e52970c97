#pragma once

// The test thread as the GUI thread, with one page on the fake webview host
// whose scripts show what the plug-in pushed to it.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "pellamy_run_loop/posix.hpp"
#include "pellamy_run_loop/run_loop.hpp"
#include "rir/builder.hpp"
#include "rir/channel.hpp"
#include "rir/fake_host.hpp"

namespace tarrow_test {

class PageFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto loop = pellamy_run_loop::RunLoop::init();
    ASSERT_TRUE(loop.has_value());
    loop_ = *loop;
    host_ = std::make_shared<rir::FakeWebViewHost>();
    auto built = rir::WebViewBuilder(rir::WebContext{host_, "/tmp/tarrow-plugin-unit"}).with_html("<p>page</p>").build(1);
    ASSERT_TRUE(std::holds_alternative<rir::WebViewOwner>(built)) << std::get<rir::RirError>(built).text();
    owner_.emplace(std::get<rir::WebViewOwner>(std::move(built)));
    page().scripts.clear();
  }
  void TearDown() override {
    pump();
    owner_.reset();
    loop_.reset();
    pellamy_run_loop::RunLoop::deinit();
  }

  // Runs what is queued, including what those calls queue.
  void pump() {
    for (int i = 0; i < 100 && pellamy_run_loop::posix::pump(*loop_->platform(), 0) > 0; ++i) {
    }
  }

  rir::Channel channel(std::uint32_t page_id) { return rir::Channel(owner_->handle(), page_id); }
  rir::FakeViewState& page() { return *host_->views.back(); }
  // The scripts the page ran so far, forgotten once taken.
  std::vector<std::string> take_scripts() {
    std::vector<std::string> out;
    out.swap(page().scripts);
    return out;
  }

  static std::string message_script(std::uint32_t page_id, const std::string& message, std::uint32_t index) {
    return "window.__RIR_INTERNALS__.runCallback(" + std::to_string(page_id) + ", {\"message\":" + message +
           ",\"index\":" + std::to_string(index) + "})";
  }
  static std::string end_script(std::uint32_t page_id, std::uint32_t index) {
    return "window.__RIR_INTERNALS__.runCallback(" + std::to_string(page_id) + ", {\"end\":true,\"index\":" +
           std::to_string(index) + "})";
  }

  std::shared_ptr<pellamy_run_loop::RunLoop> loop_;
  std::shared_ptr<rir::FakeWebViewHost> host_;
  std::optional<rir::WebViewOwner> owner_;
};

}  // namespace tarrow_test
