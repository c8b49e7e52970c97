/*
 * Sets and reads the current thread's name through pthread calls, and lists the names of every
 * thread in the process from /proc/self/task.
 */
#include <pthread.h>

#include <array>
#include <filesystem>
#include <fstream>

#include "platform/thread_name.hpp"
#include "platform/utf8.hpp"

namespace platform {

namespace {
// Linux allows 16 bytes for a thread name, the terminating NUL included.
constexpr std::size_t kMaxThreadName = 15;
}

bool set_current_thread_name(std::string_view name) {
  // The cut falls on a character boundary, so a multi-byte character that spans byte 15 is dropped
  // whole.
  const std::string cut(name.substr(0, utf8_prefix_length(name, kMaxThreadName)));
  return ::pthread_setname_np(::pthread_self(), cut.c_str()) == 0;
}

std::string current_thread_name() {
  std::array<char, 64> buffer{};
  if (::pthread_getname_np(::pthread_self(), buffer.data(), buffer.size()) != 0) return {};
  return std::string(buffer.data());
}

std::vector<std::string> process_thread_names() {
  std::vector<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) {
    std::ifstream comm(it->path() / "comm");
    std::string line;
    std::getline(comm, line);
    // A thread that exits during the walk leaves an empty name in the list.
    names.push_back(line);
  }
  return names;
}

}  // namespace platform
