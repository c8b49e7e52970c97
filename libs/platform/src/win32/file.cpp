#include <windows.h>

#include "platform/file.hpp"

#include <algorithm>
#include <string>
#include <string_view>

#include "../file_reading.hpp"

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

namespace {

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

wchar_t upper(wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c; }

bool is_drive(std::wstring_view s) {
  return s.size() >= 2 && upper(s[0]) >= L'A' && upper(s[0]) <= L'Z' && s[1] == L':';
}

// Whether the last component is one of the names that Win32 turns into a
// device in any folder: CON, PRN, AUX, NUL, COM1..9, LPT1..9 (also with
// superscript digits), CONIN$ and CONOUT$, whatever follows a dot or colon.
bool is_dos_device(std::wstring_view path) {
  std::size_t begin = path.size();
  while (begin > 0 && !is_separator(path[begin - 1]) && !(begin == 2 && path[1] == L':')) --begin;
  std::wstring_view stem = path.substr(begin);
  stem = stem.substr(0, std::min(stem.find(L'.'), stem.find(L':')));
  while (!stem.empty() && stem.back() == L' ') stem.remove_suffix(1);
  std::wstring name;
  for (wchar_t c : stem) name.push_back(upper(c));
  if (name == L"CON" || name == L"PRN" || name == L"AUX" || name == L"NUL" || name == L"CONIN$" ||
      name == L"CONOUT$") {
    return true;
  }
  if (name.size() != 4 || (name.compare(0, 3, L"COM") != 0 && name.compare(0, 3, L"LPT") != 0)) return false;
  const wchar_t digit = name[3];
  return (digit >= L'1' && digit <= L'9') || digit == L'\u00b9' || digit == L'\u00b2' || digit == L'\u00b3';
}

bool is_hex(wchar_t c) { return (c >= L'0' && c <= L'9') || (upper(c) >= L'A' && upper(c) <= L'F'); }

// Whether `s` starts with a volume name as the mount manager gives it,
// "Volume{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" (a volume mounted with or
// without a drive letter).
bool is_volume(std::wstring_view s) {
  static constexpr std::wstring_view kPrefix = L"VOLUME{";
  static constexpr std::wstring_view kGuid = L"xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}";
  if (s.size() < kPrefix.size() + kGuid.size()) return false;
  for (std::size_t i = 0; i < kPrefix.size(); ++i) {
    if (upper(s[i]) != kPrefix[i]) return false;
  }
  for (std::size_t i = 0; i < kGuid.size(); ++i) {
    const wchar_t c = s[kPrefix.size() + i];
    if (kGuid[i] == L'x' ? !is_hex(c) : c != kGuid[i]) return false;
  }
  return true;
}

// Whether a name, as Windows opens it (see name_windows_opens), names a
// device rather than a file. In the device namespace (\\.\ and \\?\)
// everything is a device apart from the forms that name a file on a drive,
// a volume or a share (\\?\C:\..., \\?\Volume{GUID}\..., \\?\UNC\...); the
// drive or volume alone is the volume device. A share's path (\\server\...)
// never names a local device: Windows maps the DOS device names (CON, AUX,
// NUL...) only outside it, so \\server\share\aux.wav is the server's file.
bool names_a_device(std::wstring_view path) {
  if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
    if (path.size() < 4 || (path[2] != L'.' && path[2] != L'?') || !is_separator(path[3])) return false;
    const std::wstring_view rest = path.substr(4);
    if (is_drive(rest)) return rest.size() < 4 || !is_separator(rest[2]);  // \\.\C: alone is the volume
    if (is_volume(rest)) {
      const std::size_t end = rest.find(L'}') + 1;
      return rest.size() <= end + 1 || !is_separator(rest[end]);
    }
    const bool share = rest.size() > 4 && upper(rest[0]) == L'U' && upper(rest[1]) == L'N' &&
                       upper(rest[2]) == L'C' && is_separator(rest[3]);
    return !share;
  }
  return is_dos_device(path);
}

// "\\?\" exactly (backslashes only): Windows hands the rest to the object
// manager as it is, without folding "." and "..".
bool is_verbatim(std::wstring_view name) { return name.substr(0, 4) == L"\\\\?\\"; }

// "\??\" exactly: the object manager's own folder of DOS devices, which
// Windows passes on as it is, unfolded. What follows can be any device
// (\??\pipe\x, \??\COM1); such a name is refused whole, as a file on a drive
// has its plain name too.
bool is_object_manager_name(std::wstring_view name) { return name.substr(0, 4) == L"\\??\\"; }

// The name Windows opens for `name`: it makes the name absolute, turns
// forward slashes into backslashes and folds "." and ".." (and a DOS device
// name in any folder into \\.\ and the device) before it opens anything. In
// the device namespace nothing above its root holds ".." back, not the
// drive, the volume nor UNC: \\.\C:\..\pipe\x opens the pipe \\.\pipe\x.
// Only a verbatim name is passed on as it is. The name ends at its first NUL
// character, as it does for every Win32 call that takes it.
std::error_code name_windows_opens(const wchar_t* name, std::wstring& opened) {
  if (is_verbatim(name)) {
    opened = name;
    return {};
  }
  DWORD size = MAX_PATH;
  for (;;) {
    opened.resize(size);
    const DWORD length = GetFullPathNameW(name, size, opened.data(), nullptr);
    if (length == 0) return last_error();
    if (length < size) {
      opened.resize(length);
      return {};
    }
    size = length;  // too small: `length` is the size it needs, with the terminating NUL
  }
}

std::error_code refusal(DWORD attributes, std::uint64_t size, std::size_t max_bytes) {
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return std::make_error_code(std::errc::is_a_directory);
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return std::make_error_code(std::errc::invalid_argument);
  if (size > max_bytes) return std::make_error_code(std::errc::file_too_large);
  return {};
}

std::uint64_t size_of(DWORD high, DWORD low) { return (std::uint64_t{high} << 32) | low; }

std::error_code read_some(std::intptr_t handle, std::uint8_t* into, std::size_t size, std::size_t& got) {
  const DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
  DWORD n = 0;
  if (!ReadFile(as_handle(handle), into, chunk, &n, nullptr)) return last_error();
  got = n;
  return {};
}

}  // namespace

std::error_code read_regular_file(const std::filesystem::path& path, std::size_t max_bytes,
                                  std::vector<std::uint8_t>& out, const ReadControl& control) {
  out.clear();
  // The kind first, as far as Windows tells it without an open: opening a
  // device has effects of its own (a serial board resets when its line is
  // raised, a pipe gets us as its client), so device names and what the file
  // system calls a directory or a device are refused before any open. Even
  // the attributes are asked of a file only: for a pipe Windows opens it to
  // answer. The name judged is the one Windows opens, and that name is what
  // is then used, so that nothing (a change of the current folder meanwhile)
  // makes it open another. The path is UTF-16 already
  // (std::filesystem::path's native form here).
  if (is_object_manager_name(path.c_str())) return std::make_error_code(std::errc::invalid_argument);
  std::wstring name;
  if (const std::error_code ec = name_windows_opens(path.c_str(), name)) return ec;
  if (names_a_device(name)) return std::make_error_code(std::errc::invalid_argument);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &data)) return last_error();
  if (const std::error_code ec = refusal(data.dwFileAttributes, size_of(data.nFileSizeHigh, data.nFileSizeLow),
                                         max_bytes)) {
    return ec;
  }
  detail::notify_read_open(name);
  // What is opened is checked again: the name may have been pointed
  // elsewhere meanwhile. Backup semantics lets a directory open, so that it
  // is refused as one rather than as "access denied".
  HANDLE handle = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return last_error();
  std::error_code ec;
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    ec = std::make_error_code(std::errc::invalid_argument);  // a pipe, a console, a device
  } else if (!GetFileInformationByHandle(handle, &info)) {
    ec = last_error();
  } else {
    ec = refusal(info.dwFileAttributes, size_of(info.nFileSizeHigh, info.nFileSizeLow), max_bytes);
  }
  // A file that grows meanwhile is read up to its size when it was asked.
  if (!ec) {
    ec = detail::read_chunks(reinterpret_cast<std::intptr_t>(handle), read_some,
                             static_cast<std::size_t>(size_of(info.nFileSizeHigh, info.nFileSizeLow)), control, out);
  }
  CloseHandle(handle);
  if (ec) out.clear();
  return ec;
}

std::string error_text(const std::error_code& ec) { return ec.message(); }

}  // namespace platform
