// The host's posix-fd-support and timer-support, through which a POSIX host
// runs the editor's GUI-thread events on its main thread.

#include "veva_clap_adapter/host_bindings.hpp"

namespace veva_clap_adapter {

HostLoopHandleImpl::HostLoopHandleImpl(std::shared_ptr<HostLink> link) : link_(std::move(link)) {}

// Fetches the host's fd and timer tables on the first call of any query or registration;
// std::call_once makes concurrent first callers wait for that one run. The once-flag counts as
// done even if with_host skips the lambda, and the pointers then stay null.
void HostLoopHandleImpl::bind() const {
  std::call_once(bound_, [this] {
    link_->with_host([this](const clap_abi::clap_host* host) {
      // A host without get_extension leaves both pairs null, so every method below reports no
      // support.
      if (host->get_extension == nullptr) return;
      const auto* fd_support = static_cast<const clap_abi::clap_host_posix_fd_support*>(
          host->get_extension(host, clap_abi::CLAP_EXT_POSIX_FD_SUPPORT));
      const auto* timer_support = static_cast<const clap_abi::clap_host_timer_support*>(
          host->get_extension(host, clap_abi::CLAP_EXT_TIMER_SUPPORT));
      // A table is usable only with both halves of its pair.
      if (fd_support != nullptr && fd_support->register_fd != nullptr && fd_support->unregister_fd != nullptr) {
        register_fd_ = fd_support->register_fd;
        unregister_fd_ = fd_support->unregister_fd;
      }
      if (timer_support != nullptr && timer_support->register_timer != nullptr &&
          timer_support->unregister_timer != nullptr) {
        register_timer_ = timer_support->register_timer;
        unregister_timer_ = timer_support->unregister_timer;
      }
    });
  });
}

// Support is judged by register_fd_ alone because bind sets both pointers of a pair together or
// neither.
bool HostLoopHandleImpl::can_watch_fds() const {
  bind();
  return register_fd_ != nullptr;
}

bool HostLoopHandleImpl::register_fd(int fd) {
  bind();
  if (register_fd_ == nullptr) return false;
  bool ok = false;
  // Every fd is registered for read readiness only.
  link_->with_host([&](const clap_abi::clap_host* host) { ok = register_fd_(host, fd, clap_abi::CLAP_POSIX_FD_READ); });
  return ok;
}

bool HostLoopHandleImpl::unregister_fd(int fd) {
  bind();
  if (unregister_fd_ == nullptr) return false;
  bool ok = false;
  link_->with_host([&](const clap_abi::clap_host* host) { ok = unregister_fd_(host, fd); });
  return ok;
}

bool HostLoopHandleImpl::can_run_timers() const {
  bind();
  return register_timer_ != nullptr;
}

std::optional<std::uint32_t> HostLoopHandleImpl::register_timer(std::uint32_t period_ms) {
  bind();
  if (register_timer_ == nullptr) return std::nullopt;
  // ok and id start cleared, so a call that never reaches the host yields nullopt rather than an
  // unset id.
  bool ok = false;
  clap_abi::clap_id id = 0;
  link_->with_host([&](const clap_abi::clap_host* host) { ok = register_timer_(host, period_ms, &id); });
  if (!ok) return std::nullopt;
  // The id the host wrote is what unregister_timer later takes back.
  return id;
}

bool HostLoopHandleImpl::unregister_timer(std::uint32_t timer_id) {
  bind();
  if (unregister_timer_ == nullptr) return false;
  bool ok = false;
  link_->with_host([&](const clap_abi::clap_host* host) { ok = unregister_timer_(host, timer_id); });
  return ok;
}

}  // namespace veva_clap_adapter
