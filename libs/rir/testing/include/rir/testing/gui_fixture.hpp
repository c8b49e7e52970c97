#pragma once

// A GUI thread for unit tests: the test thread initialises the run loop and
// pumps it explicitly; views are built on the fake webview host.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

#include "pellamy_run_loop/posix.hpp"
#include "pellamy_run_loop/run_loop.hpp"
#include "rir/builder.hpp"
#include "rir/testing/fake_host.hpp"

namespace rir_test {

class GuiFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto loop = pellamy_run_loop::RunLoop::init();
    ASSERT_TRUE(loop.has_value());
    loop_ = *loop;
    host_ = std::make_shared<rir::FakeWebViewHost>();
  }
  void TearDown() override {
    owner_.reset();
    if (loop_) {
      pump();
      loop_.reset();
      pellamy_run_loop::RunLoop::deinit();
    }
  }

  // Runs whatever is queued, including calls queued by those calls.
  void pump() {
    for (int i = 0; i < 50 && pellamy_run_loop::posix::pump(*loop_->platform(), 0) > 0; ++i) {
    }
  }
  bool pump_until(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      pellamy_run_loop::posix::pump(*loop_->platform(), 10);
    }
    return true;
  }

  rir::WebContext context() { return rir::WebContext{host_, "/tmp/rir-unit"}; }

  // Builds a view with a registry; the fake view's record is `view()`.
  void build(std::shared_ptr<rir::CommandRegistry> registry) {
    auto built = std::move(rir::WebViewBuilder(context()).with_command_registry(std::move(registry)))
                     .with_html("<p>test</p>")
                     .build(1);
    ASSERT_TRUE(std::holds_alternative<rir::WebViewOwner>(built)) << std::get<rir::RirError>(built).text();
    owner_.emplace(std::get<rir::WebViewOwner>(std::move(built)));
  }
  rir::FakeViewState& view() { return *host_->views.back(); }
  rir::WebView handle() { return owner_->handle(); }

  std::shared_ptr<pellamy_run_loop::RunLoop> loop_;
  std::shared_ptr<rir::FakeWebViewHost> host_;
  std::optional<rir::WebViewOwner> owner_;
};

}  // namespace rir_test
