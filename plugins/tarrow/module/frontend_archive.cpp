// Hands the editor page archive linked into this library to the editors of
// the process. The archive target is linked here, in the module, because the
// page's build reads the plug-in's own tables.
#include "tarrow_frontend_archive.hpp"
#include "tarrow_plugin/editor/editor.hpp"

namespace {

[[gnu::used]] const bool g_archive_installed = [] {
  tarrow_plugin::set_editor_archive(tarrow_frontend_archive());
  return true;
}();

}  // namespace
