#pragma once

// Runs a shell command (a DevTools script talking to the editor page) while
// the test's thread keeps pumping the plug-in's GUI-thread events: the page's
// commands are answered on that thread, so a script that waits for the page
// would otherwise wait forever.

#include <chrono>
#include <string>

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

}  // namespace clap_test_host
