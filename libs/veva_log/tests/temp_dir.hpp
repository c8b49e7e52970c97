#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace veva_log::testing {

// A fresh folder under the temp folder, removed with its contents.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "veva_log_test_XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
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

}  // namespace veva_log::testing
