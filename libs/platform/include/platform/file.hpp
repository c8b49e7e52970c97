#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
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

  bool is_open() const noexcept { return handle_ != kClosed; }
  // Writes every byte (retrying short writes); the error of the first failure.
  std::error_code write_all(std::string_view bytes) noexcept;

 private:
  // A file descriptor on POSIX, a HANDLE on Windows; -1 is "closed" on both
  // (INVALID_HANDLE_VALUE).
  static constexpr std::intptr_t kClosed = -1;
  std::intptr_t handle_ = kClosed;
};

// Writes every byte to the process's standard error. A process without a
// standard error counts as success.
std::error_code write_stderr(std::string_view bytes) noexcept;

// How read_regular_file reads: in chunks, asking between them whether to go
// on, so that a reader who is being stopped (a plug-in being deactivated)
// never waits for a large file on slow storage.
inline constexpr std::size_t kReadChunkBytes = std::size_t{1} << 20;
struct ReadControl {
  std::size_t chunk_bytes = kReadChunkBytes;  // 0 counts as 1
  // Asked before every chunk; false gives the read up with
  // std::errc::operation_canceled and nothing read. Empty: read it all.
  std::function<bool()> keep_going;
};

// Reads a whole regular file of at most `max_bytes` bytes. Anything else (a
// directory, a FIFO, a device) is refused without being opened, since opening
// some devices has effects of their own, and so is a larger file
// (std::errc::file_too_large); what is opened is checked again, as the name
// may have changed meanwhile, and the open never waits for a writer.
std::error_code read_regular_file(const std::filesystem::path& path, std::size_t max_bytes,
                                  std::vector<std::uint8_t>& out, const ReadControl& control = {});

// For the platform layer's own tests: called with the path just before
// read_regular_file opens it (nullptr: nobody watches).
using OpenObserver = void (*)(const std::filesystem::path& path);
void observe_read_opens(OpenObserver observer) noexcept;

// The OS's text for an error ("No such file or directory").
std::string error_text(const std::error_code& ec);

}  // namespace platform
