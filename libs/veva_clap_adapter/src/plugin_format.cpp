/*
 * Names each plugin format in lowercase for log lines; Other and values outside the enum read as
 * "unknown".
 */
#include "veva_clap_adapter/host_context.hpp"

namespace veva_clap_adapter {

std::string_view plugin_format_name(PluginFormat format) noexcept {
  switch (format) {
    case PluginFormat::Vst3: return "vst3";
    case PluginFormat::Au: return "au";
    case PluginFormat::Aax: return "aax";
    case PluginFormat::Other: return "unknown";
  }
  return "unknown";
}

}  // namespace veva_clap_adapter
