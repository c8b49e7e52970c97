#pragma once

// What a test sees of this process's threads in /proc.

#include <filesystem>
#include <fstream>
#include <string>

namespace clap_test_host {

// Threads of this process whose name (comm) is `name`.
inline int threads_named(const std::string& name) {
  int count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    std::getline(comm, line);
    if (line == name) ++count;
  }
  return count;
}

}  // namespace clap_test_host
