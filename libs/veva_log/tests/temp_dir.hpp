#pragma once

#ifdef _WIN32
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <random>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "platform/env.hpp"
#include "platform/utf16.hpp"

namespace veva_log::testing {

// A fresh folder under the temp folder, removed with its contents.
class TempDir {
 public:
  TempDir() {
#ifdef _WIN32
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (;;) {
      path_ = std::filesystem::temp_directory_path() /
              ("veva_log_test_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(random() % 1000000));
      if (std::filesystem::create_directory(path_)) break;
    }
#else
    std::string pattern = (std::filesystem::temp_directory_path() / "veva_log_test_XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
#endif
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

#ifdef _WIN32
// Runs `body` in a child process, so that process-wide one-time set-ups start
// fresh. Windows has no fork: the test program runs itself again, limited to
// the current test, with a marker naming which run_in_child call of that test
// the child is to run; the calls before it return success at once (the parent
// has already run them). The body returns an empty text on success or what
// went wrong.
inline std::string run_in_child(const std::function<std::string()>& body) {
  static int calls = 0;
  const int index = ++calls;
  if (auto marker = platform::env_var("VEVA_LOG_TEST_CHILD")) {
    const auto bar = marker->find('|');
    if (std::stoi(marker->substr(0, bar)) != index) return {};
    std::string why;
    try {
      why = body();
    } catch (...) {
      why = "exception";
    }
    std::ofstream(platform::path_from_utf8(marker->substr(bar + 1)), std::ios::binary) << why;
    std::fflush(nullptr);
    std::_Exit(why.empty() ? 0 : 1);
  }
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::filesystem::path result =
      std::filesystem::temp_directory_path() /
      ("veva_log_child_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(index) + ".txt");
  platform::set_env_var("VEVA_LOG_TEST_CHILD", std::to_string(index) + "|" + platform::path_to_utf8(result));
  wchar_t exe[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  std::wstring command = L"\"" + std::wstring(exe) + L"\" --gtest_filter=" +
                         std::filesystem::path(std::string(test->test_suite_name()) + "." + test->name()).wstring();
  // The child's own test report would only repeat this test's name.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE null_out = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                                nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = null_out;
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  const BOOL started =
      CreateProcessW(exe, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
  if (null_out != INVALID_HANDLE_VALUE) CloseHandle(null_out);
  platform::unset_env_var("VEVA_LOG_TEST_CHILD");
  if (!started) return "CreateProcessW failed";
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  std::string why;
  {
    std::ifstream in(result, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    why = ss.str();
  }
  std::error_code ec;
  std::filesystem::remove(result, ec);
  if (code > 1) return "child crashed: " + why;
  if (code != 0 && why.empty()) return "child failed";
  return why;
}

// Points standard error at a file for the rest of the (child) process.
inline void redirect_stderr(const std::filesystem::path& file) {
  HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  SetStdHandle(STD_ERROR_HANDLE, handle);
}
#else
// Runs `body` in a forked child, so that process-wide one-time set-ups start
// fresh. The body returns an empty text on success or what went wrong.
inline std::string run_in_child(const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::string why;
    try {
      why = body();
    } catch (...) {
      why = "exception";
    }
    (void)!::write(fds[1], why.data(), why.size());
    ::close(fds[1]);
    std::_Exit(why.empty() ? 0 : 1);
  }
  ::close(fds[1]);
  std::string why;
  char buffer[512];
  ssize_t n;
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) why.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status)) return "child crashed: " + why;
  if (WEXITSTATUS(status) != 0 && why.empty()) return "child failed";
  return why;
}

// Points standard error at a file for the rest of the (child) process.
inline void redirect_stderr(const std::filesystem::path& file) {
  std::FILE* f = std::fopen(file.c_str(), "w");
  ::dup2(::fileno(f), STDERR_FILENO);
}
#endif

}  // namespace veva_log::testing
