#pragma once

// The system's own texts for the file errors the product reports as they
// come, for tests that compare whole messages on every platform.

#include <string>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

#include "platform/file.hpp"

namespace platform::testing {

// The text for a file that is not there.
inline std::string missing_file_text() {
#ifdef _WIN32
  return platform::error_text(std::error_code(ERROR_FILE_NOT_FOUND, std::system_category()));
#else
  return "No such file or directory";
#endif
}

}  // namespace platform::testing
