#pragma once

// The browser child process and the socket its DevTools pipe runs over
// (POSIX). A Windows version would use CreateProcessW with inherited pipe
// handles behind the same functions.

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace rir::detail {

struct BrowserProcess {
  int pid = -1;
  // Our end of the pipe; the browser reads its fd 3 and writes its fd 4, which
  // are both the other end of one socket pair.
  int fd = -1;
};

std::variant<BrowserProcess, std::string> spawn_browser(const std::string& executable,
                                                        const std::vector<std::string>& arguments,
                                                        const std::string& output_path);
// Writes everything; false when the browser has gone. Never raises SIGPIPE.
bool write_all(int fd, std::string_view data);
// Reads what is there, blocking; 0 at end of stream, negative on error.
long read_some(int fd, char* buffer, std::size_t size);
// Stops our side of the pipe so a blocked reader wakes up.
void shutdown_pipe(int fd);
void close_fd(int fd);
// Waits up to `grace_ms` for the process to exit on its own, then kills it,
// and always reaps it.
void reap_browser(int pid, int grace_ms);
// The program to run: $RIR_CHROMIUM, else "chromium" found on the PATH.
std::string default_browser_executable();

}  // namespace rir::detail
