/*
 * Runs helper processes while the calling thread keeps pumping a GuiHost. run_while_pumping reads
 * a whole shell command's output on a second thread and joins it once the command ends or the
 * limit passes. LineProcess spawns a child with pipes on its standard streams, writes one request
 * line and pumps until a full answer line has arrived, keeping any bytes after it for the next
 * request. The child's output pipe is non-blocking, so the read done between pumps returns at once
 * when nothing is there.
 */
#include "clap_test_host/pumped_command.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <thread>

extern char** environ;

namespace clap_test_host {

std::string shell_quote(const std::string& text) {
  std::string out = "'";
  // Each single quote closes the quoting, adds an escaped quote and reopens it: it's becomes
  // 'it'\''s'.
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

CommandOutput run_while_pumping(GuiHost& gui_host, const std::string& command, std::chrono::milliseconds limit) {
  CommandOutput output;
  std::atomic<bool> done{false};
  std::thread runner([&] {
    // 2>&1 merges stderr into the same pipe, so both appear in text in the order written.
    if (FILE* pipe = ::popen((command + " 2>&1").c_str(), "r")) {
      char buffer[4096];
      while (std::fgets(buffer, sizeof buffer, pipe)) output.text += buffer;
      // pclose returns the wait status, which is 0 only for an exit with code 0.
      output.exited_zero = ::pclose(pipe) == 0;
    }
    done = true;
  });
  gui_host.pump_until([&] { return done.load(); }, limit);
  // Joined even after a time-out, so the thread never writes output or done after they go out of
  // scope.
  runner.join();
  while (!output.text.empty() && output.text.back() == '\n') output.text.pop_back();
  return output;
}

LineProcess::LineProcess(const std::vector<std::string>& argv) {
  int in[2], out[2];
  // Close-on-exec: the browsers the plug-in starts must not hold these, or
  // the child would never see its stdin end.
  if (::pipe2(in, O_CLOEXEC) != 0) return;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 onto 0, 1 and 2 makes those copies survive exec, while the close-on-exec originals close.
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(in[1]);
    ::close(out[0]);
    return;
  }
  pid_ = pid;
  to_child_ = in[1];
  from_child_ = out[0];
  ::fcntl(from_child_, F_SETFL, ::fcntl(from_child_, F_GETFL) | O_NONBLOCK);
}

LineProcess::~LineProcess() {
  if (pid_ <= 0) return;
  ::close(to_child_);
  // Closing stdin above asks the child to quit; after 5 seconds of checking every 10 ms, the child
  // is killed and reaped.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int status = 0;
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::close(from_child_);
}

bool LineProcess::request(GuiHost& gui_host, const std::string& line, std::chrono::milliseconds limit,
                          std::string& answer) {
  answer.clear();
  if (pid_ <= 0) return false;
  const std::string sent = line + "\n";
  // A child that has gone makes the write fail with EPIPE; the signal that
  // comes with it must not end the test program.
  sigset_t pipe_signal, previous;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
  bool written = true;
  for (std::size_t done = 0; done < sent.size();) {
    const ssize_t n = ::write(to_child_, sent.data() + done, sent.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (errno == EPIPE) {
        const timespec now{};
        ::sigtimedwait(&pipe_signal, nullptr, &now);
      }
      written = false;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (!written) return false;
  bool ended = false;
  const bool answered = gui_host.pump_until(
      [&] {
        char buffer[4096];
        for (;;) {
          // Drains all bytes ready now; a 0 return means the child closed its output, and -1 when
          // nothing is ready ends this round.
          const ssize_t n = ::read(from_child_, buffer, sizeof buffer);
          if (n > 0) {
            pending_.append(buffer, static_cast<std::size_t>(n));
            continue;
          }
          if (n == 0) ended = true;
          break;
        }
        return ended || pending_.find('\n') != std::string::npos;
      },
      limit);
  const std::size_t end = pending_.find('\n');
  // On time-out, or end of output without a newline, the partial text is handed back and the
  // buffer emptied.
  if (!answered || end == std::string::npos) {
    answer = std::move(pending_);
    pending_.clear();
    return false;
  }
  answer = pending_.substr(0, end);
  // Bytes after the newline stay in pending_ for the next request: with pending "ok\nne", the
  // answer is "ok" and "ne" stays.
  pending_.erase(0, end + 1);
  return true;
}

}  // namespace clap_test_host
