#pragma once

// The page runtime injected into every document before its own scripts:
// numbered callbacks, channel receivers and, with a command registry,
// window.invoke. Each part guards itself against running twice.

#include <string>
#include <string_view>

namespace rir {

std::string_view runtime_core_part();
std::string_view runtime_channel_part();
std::string_view runtime_invoke_part();

// The parts joined with one line feed: core, channel, and invoke when the
// view has a command registry.
std::string initialization_script(bool with_invoke);

}  // namespace rir
