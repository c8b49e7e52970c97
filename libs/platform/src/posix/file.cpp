#include "platform/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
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

std::error_code read_regular_file(const std::filesystem::path& path, std::size_t max_bytes,
                                  std::vector<std::uint8_t>& out) {
  out.clear();
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return {errno, std::generic_category()};
  struct stat st {};
  std::error_code ec;
  if (::fstat(fd, &st) != 0) {
    ec = {errno, std::generic_category()};
  } else if (S_ISDIR(st.st_mode)) {
    ec = std::make_error_code(std::errc::is_a_directory);
  } else if (!S_ISREG(st.st_mode)) {
    ec = std::make_error_code(std::errc::invalid_argument);
  } else if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > max_bytes) {
    ec = std::make_error_code(std::errc::file_too_large);
  }
  if (!ec) {
    out.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    // A file that grows meanwhile is read up to its size at the fstat.
    while (done < out.size()) {
      const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        ec = {errno, std::generic_category()};
        break;
      }
      if (n == 0) break;
      done += static_cast<std::size_t>(n);
    }
    out.resize(done);
  }
  ::close(fd);
  if (ec) out.clear();
  return ec;
}

std::string error_text(const std::error_code& ec) { return ec.message(); }

}  // namespace platform
