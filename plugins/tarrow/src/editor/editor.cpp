#include "tarrow_plugin/editor/editor.hpp"

#include <utility>

#include "tarrow_plugin/editor/editor_runtime.hpp"
#include "tarrow_plugin/entry.hpp"

namespace tarrow_plugin {
std::shared_ptr<const veva_rir_gui::RuntimeFactory> editor_runtime_factory(EditorInstance instance) {
  const auto& descriptor = plugin_descriptor();
  EditorRuntimeContext context;
  context.commands.host_context = instance.host_context;
  context.commands.ui_state_store = instance.ui_state;
  context.commands.param_store = instance.store;
  context.commands.subscriptions = instance.subscriptions;
  context.commands.descriptor = {std::string(descriptor.id), std::string(descriptor.name),
                                 std::string(descriptor.vendor), std::string(descriptor.version)};
  context.commands.parameter_edits = instance.parameter_edits;
  context.commands.gui_size = {instance.size_state, instance.scale, instance.host_gui};
  context.plugin_id = std::string(descriptor.id);
  context.size_state = instance.size_state;
  context.archive = instance.archive;
  return make_editor_runtime_factory(std::move(context));
}

}  // namespace tarrow_plugin
