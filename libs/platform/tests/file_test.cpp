// read_regular_file against what a path may name besides a file: devices
// (whose open alone has effects: a serial board resets when its line is
// raised), pipes, directories; and against a reader that is told to stop.
// The platform layer reports each open it is about to make, so that a
// refusal can be shown to come before any open.

#include "platform/file.hpp"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/os_info.hpp"
#include "platform/utf16.hpp"

namespace {

std::mutex opens_mutex;
std::vector<std::filesystem::path> opens;

void record_open(const std::filesystem::path& path) {
  const std::lock_guard lock(opens_mutex);
  opens.push_back(path);
}

std::vector<std::filesystem::path> opened() {
  const std::lock_guard lock(opens_mutex);
  return opens;
}

class ReadRegularFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("read_regular_file_" + std::to_string(platform::process_id()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    {
      const std::lock_guard lock(opens_mutex);
      opens.clear();
    }
    platform::observe_read_opens(record_open);
  }
  void TearDown() override {
    platform::observe_read_opens(nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  std::filesystem::path write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const auto path = dir_ / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  std::filesystem::path dir_;
};

std::vector<std::uint8_t> counting(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return bytes;
}

TEST_F(ReadRegularFile, RefusesWhatIsNotARegularFileBeforeOpeningIt) {
  struct Case {
    std::filesystem::path path;
    std::errc refused_as;
  };
  std::vector<Case> cases = {{dir_, std::errc::is_a_directory}};
#ifdef _WIN32
  // A pipe that is waiting for a client: an open would connect to it.
  const std::wstring pipe_name = L"\\\\.\\pipe\\read_regular_file_" + std::to_wstring(platform::process_id());
  const HANDLE pipe = CreateNamedPipeW(pipe_name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096,
                                       4096, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  for (const wchar_t* device : {L"NUL", L"nul.wav", L"COM1", L"CONOUT$", L"\\\\.\\COM3", L"//./PhysicalDrive0",
                                L"\\\\?\\GLOBALROOT\\Device\\Null", L"\\\\.\\C:", L"\\\\.\\CON",
                                L"\\\\?\\Volume{00000000-0000-0000-0000-000000000043}",
                                L"\\\\?\\Volume{0000000-0000-0000-0000-0000000000043}\\x.wav"}) {
    cases.push_back({device, std::errc::invalid_argument});
  }
  cases.push_back({(dir_ / L"LPT1.wav").native(), std::errc::invalid_argument});
  cases.push_back({pipe_name, std::errc::invalid_argument});
#else
  // Character devices, /dev/tty only where the system has one, and a FIFO
  // with nobody at its other end.
  for (const char* device : {"/dev/null", "/dev/zero", "/dev/tty"}) {
    struct stat st {};
    if (::stat(device, &st) == 0 && S_ISCHR(st.st_mode)) cases.push_back({device, std::errc::invalid_argument});
  }
  const auto fifo = dir_ / "pipe.wav";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  cases.push_back({fifo, std::errc::invalid_argument});
#endif
  // Too large is known before the open too.
  cases.push_back({write("big.wav", counting(101)), std::errc::file_too_large});

  for (const Case& c : cases) {
    std::vector<std::uint8_t> out{1, 2, 3};
    const std::error_code ec = platform::read_regular_file(c.path, 100, out);
    EXPECT_EQ(ec, std::make_error_code(c.refused_as)) << c.path << ": " << ec.message();
    EXPECT_TRUE(out.empty()) << c.path;
  }
  EXPECT_EQ(opened(), std::vector<std::filesystem::path>{}) << "refused only after an open";

  // A missing file is refused with the system's own error, unopened too.
  std::vector<std::uint8_t> out;
  EXPECT_TRUE(platform::read_regular_file(dir_ / "missing.wav", 100, out));
  EXPECT_EQ(opened(), std::vector<std::filesystem::path>{});

  // A regular file (beside names that only look like devices) is opened
  // once and read whole.
  for (const char* name : {"plain.wav", "console.wav", "com10.wav"}) {
    const auto path = write(name, counting(100));
    ASSERT_FALSE(platform::read_regular_file(path, 100, out)) << name;
    EXPECT_EQ(out, counting(100));
    ASSERT_FALSE(opened().empty());
    EXPECT_EQ(opened().back(), path);
  }
  EXPECT_EQ(opened().size(), 3u);
#ifdef _WIN32
  CloseHandle(pipe);
#endif
}

#ifdef _WIN32
// Windows folds "." and ".." in names of the device namespace (\\.\, and
// //?/, which forward slashes make the same namespace) before it opens them,
// and nothing above the namespace's own root holds them back: the drive,
// volume or UNC after \\.\ is a component like any other, so
// \\.\C:\..\pipe\x is the pipe itself. Names that start \??\ go to the
// object manager as they are. Each of these is refused by its name, with a
// pipe server listening under that name: opening (or asking the attributes
// of) the pipe would connect to it as a client. Only \\?\ exactly is
// passed on unfolded: its ".." is a name on the drive, which the file system
// refuses, and nobody connects either.
TEST_F(ReadRegularFile, RefusesNamesThatReachAPipeOrADeviceOnceFolded) {
  const std::wstring pipe = L"read_regular_file_folded_" + std::to_wstring(platform::process_id());
  const std::wstring pipe_name = L"\\\\.\\pipe\\" + pipe;
  const HANDLE server = CreateNamedPipeW(pipe_name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                         PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  OVERLAPPED listening{};
  listening.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(listening.hEvent, nullptr);
  ASSERT_FALSE(ConnectNamedPipe(server, &listening));
  ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
  // A client's open completes the server's wait before the open returns.
  const auto connected = [&] { return WaitForSingleObject(listening.hEvent, 0) == WAIT_OBJECT_0; };

  const std::wstring volume = L"Volume{00000000-0000-0000-0000-000000000043}";
  const std::error_code by_name = std::make_error_code(std::errc::invalid_argument);
  struct Case {
    std::wstring name;
    std::error_code refused_as;
  };
  const std::vector<Case> cases = {
      {L"\\\\.\\C:\\..\\pipe\\" + pipe, by_name},
      {L"//./C:/../pipe/" + pipe, by_name},
      {L"//?/C:/../pipe/" + pipe, by_name},
      {L"\\\\.\\" + volume + L"\\..\\pipe\\" + pipe, by_name},
      {L"//?/" + volume + L"/../pipe/" + pipe, by_name},
      {L"\\\\.\\UNC\\x\\..\\..\\pipe\\" + pipe, by_name},
      {L"\\\\.\\UNC\\127.0.0.1\\share\\..\\..\\..\\pipe\\" + pipe, by_name},
      {L"\\\\.\\C:\\sub\\.\\..\\..\\pipe\\" + pipe, by_name},
      {L"\\??\\pipe\\" + pipe, by_name},
      {L"\\??\\PIPE\\" + pipe, by_name},
      {L"\\\\.\\C:\\..\\NUL", by_name},
      {L"\\\\.\\C:\\..", by_name},       // the namespace's root
      {L"\\\\.\\C:\\sub\\..", by_name},  // the volume
      // What Windows opens ends at the first NUL character.
      {std::wstring(L"NUL\0.wav", 8), by_name},
      {L"\\\\?\\C:\\..\\pipe\\" + pipe, std::error_code(ERROR_INVALID_NAME, std::system_category())},
  };
  for (const Case& c : cases) {
    const std::string name = platform::path_to_utf8(c.name);
    std::vector<std::uint8_t> out{1, 2, 3};
    const std::error_code ec = platform::read_regular_file(c.name, 100, out);
    EXPECT_EQ(ec, c.refused_as) << name << ": " << ec.message();
    EXPECT_TRUE(out.empty()) << name;
    EXPECT_FALSE(connected()) << name << " connected to the pipe";
  }
  EXPECT_EQ(opened(), std::vector<std::filesystem::path>{}) << "refused only after an open";

  // The watch sees a client: the pipe's own name, opened here, connects.
  const HANDLE client = CreateFileW(pipe_name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(client, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(connected());
  CloseHandle(client);
  CloseHandle(server);
  CloseHandle(listening.hEvent);
}

// What Windows itself reads as a file is not refused by its name: a share's
// path whose last part looks like a device name (Windows maps those names
// only outside shares), a path on a volume named by its GUID (mounted with or
// without a drive letter), and the device namespace's names of a file on a
// drive, a volume or a share, also where "." and ".." fold within them. They
// reach the file system, which answers for them; the shares here are on the
// loopback address, where nothing serves them, so the answer is the system's
// error.
TEST_F(ReadRegularFile, ReadsWhatWindowsTreatsAsAFile) {
  const auto file = write("plain.wav", counting(100));
  std::vector<std::wstring> names = {L"\\\\127.0.0.1\\share\\aux.wav", L"//127.0.0.1/share/nul.wav",
                                     L"\\\\127.0.0.1\\share\\con", L"\\\\127.0.0.1\\share\\COM1",
                                     L"\\\\?\\UNC\\127.0.0.1\\share\\lpt1.wav",
                                     L"\\\\.\\UNC\\127.0.0.1\\share\\sub\\..\\nul.wav",
                                     L"//?/UNC/127.0.0.1/share/./aux.wav"};
  const auto with_slashes = [](std::wstring name) {
    std::replace(name.begin(), name.end(), L'\\', L'/');
    return name;
  };
  // Past the folder, back into it: "C:\...\read_regular_file_...\.\..\read_regular_file_...\plain.wav".
  const std::wstring detour = (dir_ / L"." / L".." / dir_.filename() / L"plain.wav").native();
  // These name the file on its drive: each must read it.
  const std::vector<std::wstring> files = {L"\\\\.\\" + file.native(), L"\\\\.\\" + detour,
                                           with_slashes(L"\\\\?\\" + file.native()),
                                           with_slashes(L"\\\\?\\" + detour)};
  // The volume that holds the test's folder, by its GUID name
  // ("\\?\Volume{...}\"), when the system gives one.
  const std::wstring root = dir_.root_path().native();
  wchar_t volume[MAX_PATH] = {};
  if (GetVolumeNameForVolumeMountPointW(root.c_str(), volume, MAX_PATH)) {
    names.push_back(std::wstring(volume) + file.native().substr(root.size()));
    const std::wstring by_volume = std::wstring(volume).substr(4) + detour.substr(root.size());
    names.push_back(L"\\\\.\\" + by_volume);
    names.push_back(with_slashes(L"\\\\?\\" + by_volume));
  } else {
    ADD_FAILURE() << "no volume name for " << dir_.root_path() << ": error " << GetLastError();
  }
  for (const std::wstring& name : files) {
    std::vector<std::uint8_t> out;
    const std::error_code ec = platform::read_regular_file(name, 100, out);
    EXPECT_FALSE(ec) << platform::path_to_utf8(name) << ": " << ec.message();
    EXPECT_EQ(out, counting(100)) << platform::path_to_utf8(name);
  }
  for (const std::wstring& name : names) {
    std::vector<std::uint8_t> out;
    const std::error_code ec = platform::read_regular_file(name, 100, out);
    if (ec) {
      EXPECT_EQ(std::string(ec.category().name()), std::system_category().name()) << platform::path_to_utf8(name) << ": " << ec.message();
      EXPECT_TRUE(out.empty());
    } else {
      EXPECT_EQ(out, counting(100)) << platform::path_to_utf8(name);
    }
  }
}
#endif

TEST_F(ReadRegularFile, ReadsInChunksAndGivesUpBetweenThem) {
  // 10,500 bytes in chunks of 1000: eleven chunks, each preceded by the
  // question. Giving up at any of them ends the read there, with nothing
  // kept; never giving up reads it all.
  const auto path = write("chunks.wav", counting(10500));
  for (const int stop_at : {1, 2, 6, 11, 0}) {
    SCOPED_TRACE(stop_at);
    int asked = 0;
    platform::ReadControl control;
    control.chunk_bytes = 1000;
    control.keep_going = [&] { return ++asked != stop_at; };
    std::vector<std::uint8_t> out;
    const std::error_code ec = platform::read_regular_file(path, 1 << 20, out, control);
    if (stop_at == 0) {
      EXPECT_FALSE(ec) << ec.message();
      EXPECT_EQ(out, counting(10500));
      EXPECT_EQ(asked, 11);
    } else {
      EXPECT_EQ(ec, std::make_error_code(std::errc::operation_canceled));
      EXPECT_TRUE(out.empty());
      EXPECT_EQ(asked, stop_at);
    }
  }
  // An empty file asks nothing; a chunk size of 0 counts as 1.
  int asked = 0;
  platform::ReadControl control;
  control.chunk_bytes = 0;
  control.keep_going = [&] { return ++asked > 0; };
  std::vector<std::uint8_t> out;
  EXPECT_FALSE(platform::read_regular_file(write("empty.wav", {}), 100, out, control));
  EXPECT_EQ(asked, 0);
  EXPECT_FALSE(platform::read_regular_file(write("three.wav", counting(3)), 100, out, control));
  EXPECT_EQ(out, counting(3));
  EXPECT_EQ(asked, 3);
}

}  // namespace
