#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "veva_clap_adapter/descriptor.hpp"
#include "veva_clap_adapter/host_context.hpp"
#include "veva_clap_adapter/host_handles.hpp"
#include "veva_clap_adapter/plugin_core.hpp"
#include "veva_clap_adapter/result.hpp"

namespace veva_clap_adapter {

// What the product receives when a host creates one of its plug-ins.
struct CreationBundle {
  HostContext host_context;
  std::shared_ptr<ParameterEdits> parameter_edits;
  std::shared_ptr<HostStateHandle> host_state;
  std::shared_ptr<HostGuiHandle> host_gui;
  // Present on POSIX builds; reports what the host offers.
  std::shared_ptr<HostLoopHandle> host_loop;
};

// The product's list of plug-ins; a static object that lives for the process.
class PluginList {
 public:
  virtual std::uint32_t count() const = 0;
  virtual std::optional<PluginDescriptor> descriptor(std::uint32_t index) const = 0;
  // Null when the id is not one of ours or the product cannot build it.
  virtual std::unique_ptr<PluginCore> create(std::string_view plugin_id, CreationBundle bundle) const = 0;

 protected:
  ~PluginList() = default;
};

// The product behind the library's entry; a static object. init and deinit
// run only on the init count's transitions 0 -> 1 and 1 -> 0.
class EntryProduct {
 public:
  // `plugin_path` is absent when the host passed none.
  virtual Status init(std::optional<std::string_view> plugin_path) = 0;
  virtual void deinit() = 0;
  virtual void attach_main_thread_hook() = 0;
  virtual void detach_main_thread_hook() = 0;
  virtual const PluginList* plugin_list() const = 0;

 protected:
  ~EntryProduct() = default;
};

}  // namespace veva_clap_adapter
