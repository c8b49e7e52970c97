#pragma once

#include <string>
#include <string_view>

#include "platform/utf16.hpp"

// Text for Win32 W calls (wchar_t is UTF-16 there) through the one conversion
// layer of utf16.hpp.
namespace platform::win32 {

inline std::wstring widen(std::string_view utf8) {
  const std::u16string wide = utf8_to_utf16(utf8);
  return std::wstring(wide.begin(), wide.end());
}

inline std::string narrow(std::wstring_view wide) {
  return utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size()));
}

}  // namespace platform::win32
