/*
 * Fills in the clap_host record a plug-in gets, pointing host_data back at the TestHost. Its
 * captureless callbacks use that pointer to look up offered extensions and to count the plug-in's
 * requests, which are recorded but never acted on.
 */
#include "clap_test_host/host.hpp"

namespace clap_test_host {

namespace {

TestHost& self(const clap_abi::clap_host* host) { return *static_cast<TestHost*>(host->host_data); }

}  // namespace

TestHost::TestHost(std::string name) : name_(std::move(name)) {
  host_.clap_version = clap_abi::CLAP_VERSION;
  host_.host_data = this;
  host_.name = name_.c_str();
  host_.vendor = "Quillon tests";
  host_.url = "https://quillon.audio/tests";
  host_.version = "1.0.0";
  host_.get_extension = [](const clap_abi::clap_host* host, const char* id) -> const void* {
    TestHost& h = self(host);
    // Counted before the null check, so every query counts, including one with a null id.
    ++h.extension_queries;
    if (id == nullptr) return nullptr;
    const auto it = h.extensions_.find(id);
    return it == h.extensions_.end() ? nullptr : it->second;
  };
  host_.request_restart = [](const clap_abi::clap_host* host) { ++self(host).restart_requests; };
  host_.request_process = [](const clap_abi::clap_host* host) { ++self(host).process_requests; };
  host_.request_callback = [](const clap_abi::clap_host* host) { ++self(host).callback_requests; };
}

}  // namespace clap_test_host
