#pragma once

#include <atomic>
#include <map>
#include <string>

#include "clap_abi/host.hpp"
#include "clap_abi/plugin.hpp"

namespace clap_test_host {

class GuiHost;

// The clap_host record a plug-in receives, with the extensions a test offers
// and counters for the host callbacks.
class TestHost {
 public:
  explicit TestHost(std::string name = "clap-test-host");
  TestHost(const TestHost&) = delete;
  TestHost& operator=(const TestHost&) = delete;

  const clap_abi::clap_host* clap_host() const { return &host_; }

  // Offer an extension table under `id` (the table must outlive the host).
  void offer_extension(const std::string& id, const void* table) { extensions_[id] = table; }

  std::atomic<int> restart_requests{0};
  std::atomic<int> process_requests{0};
  std::atomic<int> callback_requests{0};
  std::atomic<int> extension_queries{0};
  // The GUI side, when a test added one (see gui_host.hpp).
  GuiHost* gui_side = nullptr;

 private:
  std::string name_;
  std::map<std::string, const void*> extensions_;
  clap_abi::clap_host host_{};
};

}  // namespace clap_test_host
