#include <windows.h>

#include "platform/file.hpp"

namespace platform {

namespace {

HANDLE as_handle(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }

std::error_code last_error() { return std::error_code(static_cast<int>(GetLastError()), std::system_category()); }

std::error_code write_handle(HANDLE handle, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    const DWORD chunk = bytes.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data(), chunk, &written, nullptr)) return last_error();
    if (written == 0) return std::make_error_code(std::errc::io_error);
    bytes.remove_prefix(written);
  }
  return {};
}

}  // namespace

AppendFile::AppendFile(AppendFile&& other) noexcept : handle_(other.handle_) { other.handle_ = kClosed; }

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
  if (this != &other) {
    if (handle_ != kClosed) CloseHandle(as_handle(handle_));
    handle_ = other.handle_;
    other.handle_ = kClosed;
  }
  return *this;
}

AppendFile::~AppendFile() {
  if (handle_ != kClosed) CloseHandle(as_handle(handle_));
}

AppendFile AppendFile::open(const std::filesystem::path& path, std::error_code& ec) {
  AppendFile file;
  // Shared for reading, writing and deleting: a host keeps its log open for
  // its whole life, and users still want to read or delete the file.
  HANDLE handle = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    ec = last_error();
    return file;
  }
  ec.clear();
  file.handle_ = reinterpret_cast<std::intptr_t>(handle);
  return file;
}

std::error_code AppendFile::write_all(std::string_view bytes) noexcept {
  if (handle_ == kClosed) return std::make_error_code(std::errc::bad_file_descriptor);
  return write_handle(as_handle(handle_), bytes);
}

std::error_code write_stderr(std::string_view bytes) noexcept {
  HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return {};  // no standard error at all
  return write_handle(handle, bytes);
}

std::error_code read_regular_file(const std::filesystem::path& path, std::size_t max_bytes,
                                  std::vector<std::uint8_t>& out) {
  out.clear();
  // The path is UTF-16 already (std::filesystem::path's native form here).
  // Backup semantics lets a directory open, so that it is refused as one
  // rather than as "access denied"; opening a pipe or a device never waits.
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return last_error();
  std::error_code ec;
  BY_HANDLE_FILE_INFORMATION info{};
  LARGE_INTEGER size{};
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    ec = std::make_error_code(std::errc::invalid_argument);  // a pipe, a console, a device
  } else if (!GetFileInformationByHandle(handle, &info)) {
    ec = last_error();
  } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    ec = std::make_error_code(std::errc::is_a_directory);
  } else if (!GetFileSizeEx(handle, &size)) {
    ec = last_error();
  } else if (size.QuadPart < 0 || static_cast<std::uint64_t>(size.QuadPart) > max_bytes) {
    ec = std::make_error_code(std::errc::file_too_large);
  }
  if (!ec) {
    out.resize(static_cast<std::size_t>(size.QuadPart));
    std::size_t done = 0;
    // A file that grows meanwhile is read up to its size when it was asked.
    while (done < out.size()) {
      const std::size_t left = out.size() - done;
      const DWORD chunk = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
      DWORD got = 0;
      if (!ReadFile(handle, out.data() + done, chunk, &got, nullptr)) {
        ec = last_error();
        break;
      }
      if (got == 0) break;
      done += got;
    }
    out.resize(done);
  }
  CloseHandle(handle);
  if (ec) out.clear();
  return ec;
}

std::string error_text(const std::error_code& ec) { return ec.message(); }

}  // namespace platform
