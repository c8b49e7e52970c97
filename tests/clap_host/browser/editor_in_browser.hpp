#pragma once

// What the editor's end-to-end tests share: a fixture that gives each test
// its own per-user folders and browser profile and reaches the page through
// the browser's DevTools port (see tools/chromium_with_devtools_port), and
// the host's view of the plug-in's parameters.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "clap_abi/ext/params.hpp"
#include "clap_abi/plugin.hpp"
#include "clap_test_host/editor_rig.hpp"
#include "clap_test_host/gui_host.hpp"
#include "clap_test_host/pumped_command.hpp"

namespace editor_browser {

class EditorInBrowser : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Evaluates in the page (promises awaited) and gives its value as JSON, or
  // "EXCEPTION: <text>".
  std::string eval(clap_test_host::GuiHost& gui_host, const std::string& expression);
  bool page_loaded(clap_test_host::GuiHost& gui_host);
  // Waits until the page has drawn its first values and its preset menu.
  bool page_ready(clap_test_host::GuiHost& gui_host);
  // Opens the editor at `scale` and waits until its page is ready.
  bool open_editor(clap_test_host::EditorRig& rig, double scale);
  // Hands `steps` to tools/page_input.mjs (real mouse and key events) and
  // gives what its eval and wait steps gave; a failed step fails the test.
  // One script serves the whole test, started at the first call and
  // reconnecting to whichever editor page is open.
  nlohmann::json drive(clap_test_host::GuiHost& gui_host, const nlohmann::json& steps);
  // Ends that script (it names the profile folder on its command line).
  void stop_driving();

  // The script's whole answer: {"results": [...]} or with "error" and "step".
  nlohmann::json request(clap_test_host::GuiHost& gui_host, const nlohmann::json& steps);

  std::filesystem::path root_;
  std::filesystem::path profile_;
  std::unique_ptr<clap_test_host::LineProcess> driver_;
};

// The plug-in's parameters as the host sees them (normalised values).
class HostParams {
 public:
  explicit HostParams(const clap_abi::clap_plugin* plugin);
  bool ok() const { return params_ != nullptr; }

  // Every parameter's value, by id.
  std::vector<double> values() const;
  double value(std::uint32_t id) const;
  double default_value(std::uint32_t id) const;
  // The plug-in's own text for the value the host holds now.
  std::string text(std::uint32_t id) const;
  // Host automation: one value event through flush.
  void automate(std::uint32_t id, double normalised) const;
  // Flushes and gives the plug-in's output events as "begin <id>",
  // "value <id> <normalised, 6 decimals>" and "end <id>".
  std::vector<std::string> flush_events() const;

 private:
  const clap_abi::clap_plugin* plugin_;
  const clap_abi::clap_plugin_params* params_ = nullptr;
};

}  // namespace editor_browser
