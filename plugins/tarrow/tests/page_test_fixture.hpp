#pragma once

// The test thread as the GUI thread (rir's own test fixture), with one page
// on the fake webview host whose scripts show what the plug-in pushed to it.

#include <cstdint>
#include <string>
#include <vector>

#include "rir/testing/gui_fixture.hpp"
#include "rir/channel.hpp"
#include "rir/command.hpp"

namespace tarrow_test {

class PageFixture : public rir_test::GuiFixture {
 protected:
  void SetUp() override {
    GuiFixture::SetUp();
    build(rir::CommandRegistry::create());
    view().scripts.clear();
  }

  rir::Channel channel(std::uint32_t page_id) { return rir::Channel(handle(), page_id); }
  rir::FakeViewState& page() { return view(); }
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
};

}  // namespace tarrow_test
