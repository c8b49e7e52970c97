#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// "major.minor.build" in decimal, from the OS; nothing when it cannot be read.
std::optional<std::string> os_version();

// The platform and architecture texts of this build ("linux" / "windows",
// "x86_64" / "aarch64").
std::string_view os_name() noexcept;
std::string_view arch_name() noexcept;

// The OS's id of the current process.
std::uint64_t process_id() noexcept;

}  // namespace platform
