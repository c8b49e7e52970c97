#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The value of an environment variable, or nothing when it is not set.
std::optional<std::string> env_var(std::string_view name);

// Whether the variable is set at all (an empty value counts as set).
bool env_var_is_set(std::string_view name);

// The value when it is set and valid UTF-8 (the "valid Unicode" rule of the
// Win32 side, where values are UTF-16); otherwise nothing.
std::optional<std::string> env_var_utf8(std::string_view name);

// Sets or removes a variable of this process (UTF-8 name and value); false
// when the OS refused. Children started later inherit the change.
bool set_env_var(std::string_view name, std::string_view value);
bool unset_env_var(std::string_view name);

}  // namespace platform
