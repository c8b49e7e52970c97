#pragma once

// A page on the fake webview host whose registry holds the plug-in's page
// commands over a fresh store, UI state, subscription registry and a host
// edit queue that records what reached it.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "rir/testing/gui_fixture.hpp"
#include "rir/command.hpp"
#include "tarrow_plugin/editor/frontend_commands.hpp"
#include "tarrow_plugin/entry.hpp"

namespace tarrow_test {

// The host's parameter edit queue as text: "begin 3", "set 3 0.5", "end 3".
class RecordingEdits : public veva_clap_adapter::ParameterEdits {
 public:
  void begin_gesture(std::uint32_t id) override { log.push_back(fmt::format("begin {}", id)); }
  void set_value(std::uint32_t id, double value) override { log.push_back(fmt::format("set {} {}", id, value)); }
  void end_gesture(std::uint32_t id) override { log.push_back(fmt::format("end {}", id)); }
  std::vector<std::string> log;
};

// The page's view of a command's outcome: the reply as compact JSON, or the
// error message the page's Error carries.
struct PageOutcome {
  bool ok = false;
  std::string text;
  friend bool operator==(const PageOutcome&, const PageOutcome&) = default;
};
inline std::ostream& operator<<(std::ostream& os, const PageOutcome& o) {
  return os << (o.ok ? "reply " : "error ") << o.text;
}
inline PageOutcome reply(std::string text) { return {true, std::move(text)}; }
inline PageOutcome failure(std::string text) { return {false, std::move(text)}; }

inline tarrow_plugin::PluginMetadataTexts descriptor_texts() {
  const auto& d = tarrow_plugin::plugin_descriptor();
  return {std::string(d.id), std::string(d.name), std::string(d.vendor), std::string(d.version)};
}

class CommandFixture : public rir_test::GuiFixture {
 protected:
  void SetUp() override {
    GuiFixture::SetUp();
    registry = rir::CommandRegistry::create();
    tarrow_plugin::register_frontend_commands(registry, context());
    build(registry);
    view().scripts.clear();
  }

  tarrow_plugin::FrontendCommandContext context() {
    tarrow_plugin::FrontendCommandContext ctx;
    ctx.host_context.os = "linux";
    ctx.host_context.host.display_name = "Unknown";
    ctx.host_context.host.executable_name = "tarrow_host";
    ctx.ui_state_store = ui_state;
    ctx.param_store = store;
    ctx.subscriptions = subscriptions;
    ctx.descriptor = descriptor_texts();
    ctx.parameter_edits = edits;
    ctx.open_gestures = open_gestures;
    return ctx;
  }

  // Runs one command the way the dispatcher does, with any argument value.
  PageOutcome run(const std::string& command, const rir::Json& arguments) {
    auto handler = registry->find(command);
    if (!handler) return failure("no handler: " + command);
    auto task = handler->call(rir::CommandInvocation{command, arguments, handle()});
    auto outcome = task->poll(pellamy_run_loop::Waker(nullptr));
    if (!outcome) return failure("pending");
    if (outcome->ok) return reply(outcome->value.dump());
    return failure(outcome->value.get<std::string>());
  }

  // The scripts the page ran so far, forgotten once taken.
  std::vector<std::string> take_scripts() {
    std::vector<std::string> out;
    out.swap(view().scripts);
    return out;
  }

  std::shared_ptr<tarrow_plugin::ParamStore> store = std::make_shared<tarrow_plugin::ParamStore>();
  std::shared_ptr<tarrow_plugin::UiState> ui_state = std::make_shared<tarrow_plugin::UiState>();
  std::shared_ptr<tarrow_plugin::GuiSubscriptions> subscriptions = std::make_shared<tarrow_plugin::GuiSubscriptions>();
  std::shared_ptr<RecordingEdits> edits = std::make_shared<RecordingEdits>();
  std::shared_ptr<tarrow_plugin::OpenGestures> open_gestures = std::make_shared<tarrow_plugin::OpenGestures>();
  std::shared_ptr<rir::CommandRegistry> registry;
};

}  // namespace tarrow_test
