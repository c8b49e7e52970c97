// Registers the embedded editor page with the plug-in core when the library
// loads.
#include "tarrow_frontend_archive.hpp"
#include "tarrow_plugin/editor/editor_frontend.hpp"

namespace {

[[gnu::used]] const bool g_registered = [] {
  tarrow_plugin::set_editor_frontend_archive(tarrow_frontend_archive());
  return true;
}();

}  // namespace
