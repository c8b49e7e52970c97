#include "clap_test_host/pumped_command.hpp"

#include <atomic>
#include <cstdio>
#include <thread>

namespace clap_test_host {

std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

CommandOutput run_while_pumping(GuiHost& gui_host, const std::string& command, std::chrono::milliseconds limit) {
  CommandOutput output;
  std::atomic<bool> done{false};
  std::thread runner([&] {
    if (FILE* pipe = ::popen((command + " 2>&1").c_str(), "r")) {
      char buffer[4096];
      while (std::fgets(buffer, sizeof buffer, pipe)) output.text += buffer;
      output.exited_zero = ::pclose(pipe) == 0;
    }
    done = true;
  });
  gui_host.pump_until([&] { return done.load(); }, limit);
  runner.join();
  while (!output.text.empty() && output.text.back() == '\n') output.text.pop_back();
  return output;
}

}  // namespace clap_test_host
