#pragma once

// A stand-in editor runtime for the GUI host's tests: it records what it is
// asked, can be told to fail, and runs on whatever GUI thread the test pumps.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "pellamy_run_loop/pump.hpp"
#include "pellamy_run_loop/run_loop.hpp"
#include "veva_rir_gui/runtime.hpp"

namespace veva_rir_gui_test {

namespace vrg = veva_rir_gui;
namespace vca = veva_clap_adapter;

struct RuntimeJournal {
  std::vector<std::string> events;
  int created = 0;
  int alive = 0;
  std::optional<vca::PluginError> fail_factory;
  std::optional<vca::PluginError> fail_scale;
  // Runs inside the factory call (on the GUI thread), e.g. a host call that
  // arrives while a creation runs.
  std::function<void()> during_factory;
};

class TestRuntime final : public vrg::GuiRuntime {
 public:
  explicit TestRuntime(std::shared_ptr<RuntimeJournal> journal) : journal_(std::move(journal)) { ++journal_->alive; }
  ~TestRuntime() override {
    --journal_->alive;
    journal_->events.push_back("drop");
  }
  vca::Status set_scale(double scale) override {
    journal_->events.push_back(fmt::format("set_scale {}", scale));
    if (journal_->fail_scale) return *journal_->fail_scale;
    return {};
  }
  vca::Status set_size(std::uint32_t w, std::uint32_t h) override {
    journal_->events.push_back(fmt::format("set_size {}x{}", w, h));
    return {};
  }
  vca::Status show() override {
    journal_->events.push_back("show");
    return {};
  }
  vca::Status hide() override {
    journal_->events.push_back("hide");
    return {};
  }

 private:
  std::shared_ptr<RuntimeJournal> journal_;
};

inline std::shared_ptr<const vrg::RuntimeFactory> test_factory(std::shared_ptr<RuntimeJournal> journal) {
  return vrg::make_runtime_factory([journal](const std::shared_ptr<pellamy_run_loop::RunLoop>& loop, bool floating,
                                             vrg::GuiApi, std::uint32_t w, std::uint32_t h,
                                             vrg::RuntimeParent parent) -> vrg::Result<std::unique_ptr<vrg::GuiRuntime>> {
    if (!loop || floating) return vca::PluginError::invalid_state();
    if (journal->during_factory) std::exchange(journal->during_factory, nullptr)();
    if (journal->fail_factory) return *journal->fail_factory;
    ++journal->created;
    journal->events.push_back(fmt::format("create {}x{} parent={}", w, h, parent.handle));
    return std::unique_ptr<vrg::GuiRuntime>(std::make_unique<TestRuntime>(journal));
  });
}

// Runs the GUI thread's queued work (this thread's loop) until none is left.
inline void pump_gui() {
  for (int i = 0; i < 200; ++i) {
    auto loop = pellamy_run_loop::RunLoop::current();
    if (!loop) return;
    std::shared_ptr<pellamy_run_loop::PlatformRunLoop> platform = (*loop)->platform();
    loop = pellamy_run_loop::RunLoopError::NotInitialized;
    if (pellamy_run_loop::pump(*platform, 0) == 0) return;
  }
}

}  // namespace veva_rir_gui_test
