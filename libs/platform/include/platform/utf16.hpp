#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The one place where text changes between UTF-8 (everything of ours) and
// UTF-16 (Win32's W calls and std::filesystem::path's native form there).
// Nothing above this layer builds a path or an OS string by joining wide and
// narrow text: narrow text given to a Windows path would be read in the
// user's ANSI code page, which mangles a non-ASCII user name.
namespace platform {

// Invalid UTF-8 becomes U+FFFD, one per maximal invalid sequence.
std::u16string utf8_to_utf16(std::string_view text);

// Unpaired surrogates become U+FFFD.
std::string utf16_to_utf8(std::u16string_view text);

// Nothing when `text` holds an unpaired surrogate (not valid Unicode).
std::optional<std::string> utf16_to_utf8_exact(std::u16string_view text);

// A path from UTF-8 text and back, whatever the path's native encoding.
std::filesystem::path path_from_utf8(std::string_view text);
std::string path_to_utf8(const std::filesystem::path& path);

}  // namespace platform
