#pragma once

// The host pointer the handles call through, shared by the handles of one
// instance. The core may keep handles after the instance is gone; once the
// instance is destroyed the link is cut, so nothing can call into a host that
// no longer knows the instance.

#include <memory>
#include <mutex>

#include "clap_abi/host.hpp"

namespace veva_clap_adapter {

class HostLink {
 public:
  explicit HostLink(const clap_abi::clap_host* host) noexcept : host_(host) {}

  // Runs `call(host)` while the link is intact and returns true; false when
  // the instance was destroyed. Re-entrant: the host may call back into the
  // plug-in, which may use another handle, on the same thread.
  template <typename Call>
  bool with_host(Call&& call) {
    std::lock_guard lock(mutex_);
    if (host_ == nullptr) return false;
    call(host_);
    return true;
  }

  // Waits for a host call in progress on another thread, then cuts the link.
  void cut() noexcept {
    std::lock_guard lock(mutex_);
    host_ = nullptr;
  }

 private:
  std::recursive_mutex mutex_;
  const clap_abi::clap_host* host_;
};

}  // namespace veva_clap_adapter
