/*
 * Builds the host-facing handles a plugin core receives. Each handle copies one host function
 * pointer when it is built and reaches the host only through a shared HostLink. make_host_handles
 * asks the host once for its params, state and GUI extensions and wraps the raw host pointer in a
 * single HostLink. It gives that same link to every handle, so all of them see the cut that
 * finish_destroy makes on it. A missing extension table leaves the handle's function pointer null,
 * and calls then log or return an error instead of reaching the host.
 */
#include <utility>

#include "log_format.hpp"
#include "veva_clap_adapter/host_bindings.hpp"

namespace veva_clap_adapter {

namespace host_state {

HostStateHandleImpl::HostStateHandleImpl(std::shared_ptr<HostLink> link,
                                         const clap_abi::clap_host_state* host_state)
    : link_(std::move(link)), mark_dirty_(host_state != nullptr ? host_state->mark_dirty : nullptr) {}

void HostStateHandleImpl::mark_dirty() {
  constexpr std::string_view kTarget = "veva_clap_adapter::host_state";
  if (mark_dirty_ == nullptr) {
    detail::logf(detail::Level::Debug, kTarget, "host_state.mark_dirty: host state extension unavailable");
    return;
  }
  // A false result from with_host is only logged, because mark_dirty has no return value to report
  // it through.
  if (!link_->with_host([this](const clap_abi::clap_host* host) { mark_dirty_(host); })) {
    detail::logf(detail::Level::Debug, kTarget, "host_state.mark_dirty: plugin instance was destroyed");
  }
}

}  // namespace host_state

HostGuiHandleImpl::HostGuiHandleImpl(std::shared_ptr<HostLink> link, const clap_abi::clap_host_gui* host_gui)
    : link_(std::move(link)), request_resize_(host_gui != nullptr ? host_gui->request_resize : nullptr) {}

Status HostGuiHandleImpl::request_resize(std::uint32_t width, std::uint32_t height) {
  if (request_resize_ == nullptr) return PluginError::message("host does not expose CLAP GUI extension");
  // Captured by reference to carry the host's answer out of the lambda; it starts false so a call
  // that never reaches the host cannot read as accepted.
  bool accepted = false;
  if (!link_->with_host(
          [&](const clap_abi::clap_host* host) { accepted = request_resize_(host, width, height); })) {
    return PluginError::message("plugin instance was destroyed");
  }
  if (!accepted) return PluginError::message("host rejected GUI resize request");
  return {};
}

HostHandles make_host_handles(const clap_abi::clap_host* host) {
  // These stay null when the host or its get_extension is missing, and the handles below then
  // receive null tables.
  const void* params = nullptr;
  const void* state = nullptr;
  const void* gui = nullptr;
  if (host != nullptr && host->get_extension != nullptr) {
    params = host->get_extension(host, clap_abi::CLAP_EXT_PARAMS);
    state = host->get_extension(host, clap_abi::CLAP_EXT_STATE);
    gui = host->get_extension(host, clap_abi::CLAP_EXT_GUI);
  }
  HostHandles handles;
  // One link is shared by every handle, so finish_destroy can cut it once for all of them.
  handles.link = std::make_shared<HostLink>(host);
  handles.parameter_edits = std::make_shared<params::ParameterEditQueue>(
      handles.link, static_cast<const clap_abi::clap_host_params*>(params));
  handles.state = std::make_shared<host_state::HostStateHandleImpl>(
      handles.link, static_cast<const clap_abi::clap_host_state*>(state));
  handles.gui =
      std::make_shared<HostGuiHandleImpl>(handles.link, static_cast<const clap_abi::clap_host_gui*>(gui));
#ifndef _WIN32
  // Only non-Windows builds get a loop handle; it looks up its own extensions lazily in bind
  // rather than here.
  handles.loop = std::make_shared<HostLoopHandleImpl>(handles.link);
#endif
  return handles;
}

}  // namespace veva_clap_adapter
