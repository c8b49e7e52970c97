/*
 * Holds the editor page archive for the whole process and builds editors around it.
 * set_editor_archive publishes the archive pointer and size. create_editor reads them, fills an
 * EditorRuntimeContext from the EditorInstance's handles and the descriptor texts, and hands the
 * resulting factory to a GuiController.
 */
#include "tarrow_plugin/editor/editor.hpp"

#include <atomic>
#include <utility>

#include "tarrow_plugin/editor/editor_runtime.hpp"
#include "tarrow_plugin/entry.hpp"
#include "veva_rir_gui/controller.hpp"

namespace tarrow_plugin {
namespace {

struct ArchiveCell {
  std::atomic<const std::uint8_t*> data{nullptr};
  std::atomic<std::size_t> size{0};
};

// A function-local static is built on first use, so a setter running from another file's load-time
// initialiser always finds it constructed.
ArchiveCell& archive_cell() {
  static ArchiveCell cell;
  return cell;
}

}  // namespace

void set_editor_archive(std::span<const std::uint8_t> archive) {
  archive_cell().size.store(archive.size(), std::memory_order_relaxed);
  // The size is stored before the pointer is released, so a reader that sees the pointer also sees
  // its size; before any set, the archive reads as empty.
  archive_cell().data.store(archive.data(), std::memory_order_release);
}

std::span<const std::uint8_t> editor_archive() {
  const std::uint8_t* data = archive_cell().data.load(std::memory_order_acquire);
  return {data, data ? archive_cell().size.load(std::memory_order_relaxed) : 0};
}

std::shared_ptr<veva_clap_adapter::PluginGui> create_editor(EditorInstance instance) {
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
  // The archive is read once per editor, so an archive set after this call is not seen by this
  // editor.
  context.archive = editor_archive();
  auto factory = make_editor_runtime_factory(std::move(context));

  veva_rir_gui::GuiControllerOptions options;
  options.host_loop = std::move(instance.host_loop);
  // size_state and scale were copied into the context above before they are moved here.
  return std::make_shared<veva_rir_gui::GuiController>(
      std::move(instance.host_context), std::move(factory), std::move(instance.size_state), std::move(instance.scale),
      std::make_shared<veva_rir_gui::ControllerState>(), std::move(options));
}

}  // namespace tarrow_plugin
