#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace platform {

// A file opened for appending, created when missing. On Windows it is opened
// shared for reading, writing and deleting so that users can read and delete
// a log file that a host keeps open.
class AppendFile {
 public:
  AppendFile() = default;
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;
  AppendFile(AppendFile&& other) noexcept;
  AppendFile& operator=(AppendFile&& other) noexcept;
  ~AppendFile();

  static AppendFile open(const std::filesystem::path& path, std::error_code& ec);

  bool is_open() const noexcept { return fd_ >= 0; }
  // Writes every byte (retrying short writes); the error of the first failure.
  std::error_code write_all(std::string_view bytes) noexcept;

 private:
  int fd_ = -1;
};

// Writes every byte to the process's standard error. A process without a
// standard error counts as success.
std::error_code write_stderr(std::string_view bytes) noexcept;

// Reads a whole regular file of at most `max_bytes` bytes. Anything else (a
// directory, a FIFO, a device) is refused without blocking, and so is a larger
// file (std::errc::file_too_large); the open never waits for a writer.
std::error_code read_regular_file(const std::filesystem::path& path, std::size_t max_bytes,
                                  std::vector<std::uint8_t>& out);

// The OS's text for an error ("No such file or directory").
std::string error_text(const std::error_code& ec);

}  // namespace platform
