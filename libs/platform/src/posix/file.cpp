#include "platform/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "../file_reading.hpp"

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

namespace {

// What a file of this kind and size is refused for, or nothing.
std::error_code refusal(const struct stat& st, std::size_t max_bytes) {
  if (S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::is_a_directory);
  if (!S_ISREG(st.st_mode)) return std::make_error_code(std::errc::invalid_argument);
  if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > max_bytes) {
    return std::make_error_code(std::errc::file_too_large);
  }
  return {};
}

std::error_code read_some(std::intptr_t fd, std::uint8_t* into, std::size_t size, std::size_t& got) {
  for (;;) {
    const ssize_t n = ::read(static_cast<int>(fd), into, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {errno, std::generic_category()};
    got = static_cast<std::size_t>(n);
    return {};
  }
}

}  // namespace

std::error_code read_regular_file(const std::filesystem::path& path, std::size_t max_bytes,
                                  std::vector<std::uint8_t>& out, const ReadControl& control) {
  out.clear();
  // The kind first, by name: opening a device has effects of its own (a
  // serial board resets when its line is raised, a tape rewinds), so
  // nothing but a regular file is opened at all.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {errno, std::generic_category()};
  if (const std::error_code ec = refusal(st, max_bytes)) return ec;
  detail::notify_read_open(path);
  // The name may have been pointed elsewhere since the stat: O_NONBLOCK
  // keeps a FIFO's open from waiting for a writer and O_NOCTTY keeps a
  // terminal from becoming ours, and what was opened is checked again.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return {errno, std::generic_category()};
  std::error_code ec;
  if (::fstat(fd, &st) != 0) {
    ec = {errno, std::generic_category()};
  } else {
    ec = refusal(st, max_bytes);
  }
  // A file that grows meanwhile is read up to its size at the fstat.
  if (!ec) ec = detail::read_chunks(fd, read_some, static_cast<std::size_t>(st.st_size), control, out);
  ::close(fd);
  if (ec) out.clear();
  return ec;
}

std::string error_text(const std::error_code& ec) { return ec.message(); }

}  // namespace platform
