#include "platform/file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

AppendFile::AppendFile(AppendFile&& other) noexcept : handle_(other.handle_) { other.handle_ = kClosed; }

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
  if (this != &other) {
    if (handle_ != kClosed) ::close(static_cast<int>(handle_));
    handle_ = other.handle_;
    other.handle_ = kClosed;
  }
  return *this;
}

AppendFile::~AppendFile() {
  if (handle_ != kClosed) ::close(static_cast<int>(handle_));
}

AppendFile AppendFile::open(const std::filesystem::path& path, std::error_code& ec) {
  AppendFile file;
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    ec = std::error_code(errno, std::generic_category());
    return file;
  }
  ec.clear();
  file.handle_ = fd;
  return file;
}

namespace {

std::error_code write_fd(int fd, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::error_code(errno, std::generic_category());
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

std::error_code AppendFile::write_all(std::string_view bytes) noexcept {
  if (handle_ == kClosed) return std::make_error_code(std::errc::bad_file_descriptor);
  return write_fd(static_cast<int>(handle_), bytes);
}

std::error_code write_stderr(std::string_view bytes) noexcept {
  if (::fcntl(STDERR_FILENO, F_GETFD) < 0) return {};  // no standard error at all
  return write_fd(STDERR_FILENO, bytes);
}

std::string error_text(const std::error_code& ec) { return ec.message(); }

}  // namespace platform
