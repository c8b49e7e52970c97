#pragma once

#include <string>
#include <string_view>

namespace platform {

// Linux allows 15 bytes: longer names are cut (on a character boundary)
// rather than refused. Returns whether the OS took the name.
bool set_current_thread_name(std::string_view name);

// The calling thread's name as the OS reports it; empty when unknown.
std::string current_thread_name();

}  // namespace platform
