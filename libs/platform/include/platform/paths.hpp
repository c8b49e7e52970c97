#pragma once

#include <filesystem>
#include <optional>

namespace platform {

// Path of the running program; empty when it cannot be read.
std::filesystem::path executable_path();

// Path of the shared library (or program) that contains `address`; empty
// when it cannot be found.
std::filesystem::path module_path(const void* address);

// Per-user folders. They come from the same variables on every platform
// (LOCALAPPDATA, APPDATA, HOME) so that behaviour and tests match; the POSIX
// side falls back to the XDG places under HOME when the Windows names are
// absent. Nothing when no source is set.
std::optional<std::filesystem::path> local_app_data_dir();
std::optional<std::filesystem::path> roaming_app_data_dir();
std::filesystem::path temp_dir();

}  // namespace platform
