#pragma once

// What the POSIX and Win32 forms of read_regular_file share: the watch on
// their opens and the chunked read with its stop between chunks.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/file.hpp"

namespace platform::detail {

void notify_read_open(const std::filesystem::path& path) noexcept;

// Reads one piece of at most `size` bytes into `into`: the count read (0 at
// the end of the file) or the OS's error.
using ReadSome = std::error_code (*)(std::intptr_t handle, std::uint8_t* into, std::size_t size, std::size_t& got);

// Reads up to `size` bytes from `handle` into `out` in chunks of the
// control's size, asking its keep_going before each chunk. A file that
// shrank meanwhile is read up to its end, one that grew up to `size`.
std::error_code read_chunks(std::intptr_t handle, ReadSome read_some, std::size_t size, const ReadControl& control,
                            std::vector<std::uint8_t>& out);

}  // namespace platform::detail
