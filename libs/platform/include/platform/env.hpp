#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The value of an environment variable, or nothing when it is not set.
std::optional<std::string> env_var(std::string_view name);

}  // namespace platform
