#pragma once

// The browser child process and the socket its DevTools pipe runs over
// (POSIX). A Windows version would use CreateProcessW with inherited pipe
// handles behind the same functions.

#include <chrono>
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
enum class WriteResult { Written, Failed, TimedOut };
struct WriteOutcome {
  WriteResult result = WriteResult::Written;
  // The system error number of a failed write.
  int error = 0;
};
// Writes everything within `limit`: a browser that stops reading (stopped,
// hung) fills the pipe, and the writer is the GUI thread, which must never
// wait on it without end. Errors that pass (EINTR, EAGAIN, ENOBUFS) are
// retried within the limit. Failed for any other error (the browser has
// gone, the socket broke) and for a shortage of buffers that outlasts the
// limit; TimedOut when the browser did not read for the whole limit. After
// either, part of the data may have gone out: the stream is unusable.
// Never raises SIGPIPE.
WriteOutcome write_all(int fd, std::string_view data, std::chrono::milliseconds limit);
enum class ReadWait { Readable, Quiet };
// Waits up to `limit` for something to read (the end of the stream and a
// broken socket count: the read then says so).
ReadWait wait_readable(int fd, std::chrono::milliseconds limit);
// What a read without waiting found.
inline constexpr long kNothingWaiting = -1;
// Reads what is waiting without blocking: the number of bytes read,
// kNothingWaiting when nothing is, 0 at the end of the stream or when the
// socket broke.
long read_waiting(int fd, char* buffer, std::size_t size);
// Stops our side of the pipe so a blocked reader wakes up.
void shutdown_pipe(int fd);
void close_fd(int fd);
// Waits up to `grace_ms` for the process to exit on its own, then kills it,
// and always reaps it.
void reap_browser(int pid, int grace_ms);
// The program to run: $RIR_CHROMIUM, else "chromium" found on the PATH.
std::string default_browser_executable();

}  // namespace rir::detail
