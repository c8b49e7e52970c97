#pragma once

// The two messages the plug-in pushes to the editor page, also used as the
// replies of the commands that return a parameter or the UI state. Keys go
// out in byte order: the JSON object sorts them.

#include <cstdint>
#include <string>
#include <string_view>

#include "rir/command.hpp"

namespace tarrow_plugin {

// {"parameterId":id,"text":display text,"type":"parameter-value","value":v}.
// The value is the 32-bit value widened exactly to 64 bits (so the page sees
// the widened digits), null when it is not finite. Ids 0..84 take their text
// from the parameter tables; any other id its shortest decimal form.
rir::Json parameter_value_message(std::uint32_t id, float value);

// {"type":"ui-state","uiState":text}, the text copied as it is.
rir::Json ui_state_message(std::string_view text);

}  // namespace tarrow_plugin
