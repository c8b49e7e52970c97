#pragma once

// The GUI side of the test host, as a Linux DAW offers it: the host's GUI
// extension (resize requests, answered as a test scripts) and, to run the
// plug-in's GUI-thread events on the test's thread, posix-fd-support (the
// registered descriptors are polled and handed back through the plug-in's
// on_fd) and optionally timer-support.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "clap_abi/ext/gui.hpp"
#include "clap_abi/ext/posix_fd_support.hpp"
#include "clap_abi/ext/timer_support.hpp"
#include "clap_abi/plugin.hpp"
#include "clap_test_host/host.hpp"

namespace clap_test_host {

struct GuiHostOptions {
  bool offer_fd_support = true;
  bool offer_timer_support = false;
};

class GuiHost {
 public:
  // Offers the extensions on `host`; both must outlive the plug-in.
  explicit GuiHost(TestHost& host, GuiHostOptions options = {});
  GuiHost(const GuiHost&) = delete;
  GuiHost& operator=(const GuiHost&) = delete;

  // The plug-in whose descriptors and timers this host runs.
  void attach(const clap_abi::clap_plugin* plugin) { plugin_ = plugin; }

  // Waits up to `timeout` for a registered descriptor and dispatches what is
  // ready (and due timers); how many callbacks ran. On Windows: waits for and
  // dispatches this thread's messages, as a host's message loop does.
  int pump(std::chrono::milliseconds timeout = std::chrono::milliseconds(0));
  // Pumps until `done` holds; false on time-out.
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit);

  std::vector<int> registered_fds() const;
  std::size_t timer_count() const;

  struct Resize {
    std::uint32_t width, height;
    friend bool operator==(const Resize&, const Resize&) = default;
  };
  std::vector<Resize> resize_requests;
  bool refuse_resize = false;
  // Runs inside the host's answer to a resize request.
  std::function<void(std::uint32_t, std::uint32_t)> during_resize;

 private:
  static GuiHost& self(const clap_abi::clap_host* host);

  GuiHostOptions options_;
  const clap_abi::clap_plugin* plugin_ = nullptr;
  clap_abi::clap_host_gui gui_{};
  clap_abi::clap_host_posix_fd_support fd_support_{};
  clap_abi::clap_host_timer_support timer_support_{};
  mutable std::mutex mutex_;
  std::map<int, clap_abi::clap_posix_fd_flags> fds_;
  struct Timer {
    std::chrono::milliseconds period;
    std::chrono::steady_clock::time_point next;
  };
  std::map<clap_abi::clap_id, Timer> timers_;
  clap_abi::clap_id next_timer_ = 1;
};

}  // namespace clap_test_host
