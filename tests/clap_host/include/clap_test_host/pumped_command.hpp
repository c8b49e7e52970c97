#pragma once

// Runs a shell command (a DevTools script talking to the editor page) while
// the test's thread keeps pumping the plug-in's GUI-thread events: the page's
// commands are answered on that thread, so a script that waits for the page
// would otherwise wait forever.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "clap_test_host/gui_host.hpp"

namespace clap_test_host {

// `text` in single quotes for /bin/sh.
std::string shell_quote(const std::string& text);

struct CommandOutput {
  std::string text;  // stdout and stderr, trailing newlines removed
  bool exited_zero = false;
};

// Pumps `gui_host` until the command ends, or for at most `limit` (the
// command is still waited for then, so it never outlives the call).
CommandOutput run_while_pumping(GuiHost& gui_host, const std::string& command, std::chrono::milliseconds limit);

// A child process spoken to in lines: each request is one line on its
// stdin, each answer one line on its stdout (stderr goes there too, so a
// crash shows in the answer). Starting a script once instead of once per
// request keeps a test fast on a busy machine.
class LineProcess {
 public:
  explicit LineProcess(const std::vector<std::string>& argv);
  ~LineProcess();  // closes its stdin and waits for it (killed after a few seconds)
  LineProcess(const LineProcess&) = delete;
  LineProcess& operator=(const LineProcess&) = delete;

  bool running() const { return pid_ > 0; }
  // Sends `line` and pumps `gui_host` until the answer's line arrives; on
  // time-out or when the process ends first, false with what it wrote.
  bool request(GuiHost& gui_host, const std::string& line, std::chrono::milliseconds limit, std::string& answer);

 private:
  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  std::string pending_;
};

}  // namespace clap_test_host
