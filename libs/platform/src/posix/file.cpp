#include "platform/file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

AppendFile::AppendFile(AppendFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

AppendFile::~AppendFile() {
  if (fd_ >= 0) ::close(fd_);
}

AppendFile AppendFile::open(const std::filesystem::path& path, std::error_code& ec) {
  AppendFile file;
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    ec = std::error_code(errno, std::generic_category());
    return file;
  }
  ec.clear();
  file.fd_ = fd;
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
  if (fd_ < 0) return std::make_error_code(std::errc::bad_file_descriptor);
  return write_fd(fd_, bytes);
}

std::error_code write_stderr(std::string_view bytes) noexcept {
  if (::fcntl(STDERR_FILENO, F_GETFD) < 0) return {};  // no standard error at all
  return write_fd(STDERR_FILENO, bytes);
}

std::string error_text(const std::error_code& ec) { return ec.message(); }

}  // namespace platform
