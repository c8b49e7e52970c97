#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Linux allows 15 bytes: longer names are cut (on a character boundary)
// rather than refused. Returns whether the OS took the name.
bool set_current_thread_name(std::string_view name);

// The calling thread's name as the OS reports it; empty when unknown.
std::string current_thread_name();

// The names of every thread of this process (unnamed threads give empty
// names). What tests use to check that no thread of ours is left running.
std::vector<std::string> process_thread_names();

}  // namespace platform
