/*
 * Builds the page start-up script from the core and channel runtime parts, adding the invoke part
 * only when asked, each part on a new line.
 */
#include "rir/initialization.hpp"

namespace rir {

std::string initialization_script(bool with_invoke) {
  std::string script;
  script.append(runtime_core_part());
  script.push_back('\n');
  script.append(runtime_channel_part());
  if (with_invoke) {
    script.push_back('\n');
    script.append(runtime_invoke_part());
  }
  return script;
}

}  // namespace rir
