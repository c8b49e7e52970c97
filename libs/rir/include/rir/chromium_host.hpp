#pragma once

// The webview host over a real Chromium in headless mode, driven through the
// DevTools protocol on --remote-debugging-pipe. One browser process per data
// folder; each built view is one page target in it. Custom schemes are served
// as http://<scheme>.localhost/ through request interception, page messages
// arrive through a runtime binding, and document-creation scripts are
// registered for the main frame.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "rir/webview_host.hpp"

namespace rir {

// Runs a callable on the thread that owns the views (the GUI thread); false
// when it cannot (the callable is then dropped).
using GuiDispatcher = std::function<bool(std::function<void()>)>;

struct ChromiumOptions {
  // The browser program; empty means $RIR_CHROMIUM or "chromium" on the PATH.
  std::string executable;
  std::string data_folder;
  // Empty means the GUI thread's run loop.
  GuiDispatcher dispatcher;
  // The page script picks the channel data address from the user agent, and
  // the target platform's webview serves custom schemes the way this host
  // does, so the user agent names Windows.
  std::string user_agent =
      "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
      "Safari/537.36";
  // How long a command may go unanswered while we listen before whoever
  // should answer it counts as silent: the page it was sent to (which alone
  // is then given up) or, for a command outside any page and for every page
  // silent at once, the browser. Only time in which the reader waited on an
  // empty pipe counts, and an answer from a page restarts the count for the
  // rest of its commands: a pause of our own process, answers we have not
  // read yet and a queue of scripts that a slow page works through are not
  // silence.
  int command_timeout_ms = 20000;
  // How long one write to the browser may wait for it to read. Writes come
  // from the GUI thread (every script, every closed view): a browser that
  // does not read for this long counts as hung and is stopped.
  int write_timeout_ms = 2000;
  // How long closing waits for the browser to exit on its own before it is
  // stopped: the close runs on the GUI thread, which must not stall.
  int close_grace_ms = 250;
  std::vector<std::string> extra_arguments;
};

class ChromiumHost : public WebViewHost {
 public:
  // Starts the browser. The error is a text for the log.
  static std::variant<std::shared_ptr<ChromiumHost>, std::string> start(ChromiumOptions options);
  ~ChromiumHost() override;

  std::variant<std::unique_ptr<NativeView>, std::string> build(WebViewAttributes attributes,
                                                               ParentWindow parent) override;

  // The address a page-visible URL of a custom scheme maps to:
  // "<scheme>://localhost/<path>" becomes "http://<scheme>.localhost/<path>".
  static std::string page_address(const std::string& url);

  // For tests and tools only, never the product's own path: sends one
  // DevTools command and waits for its result ("result" member), or an error
  // text. `session` names the page (see page_sessions); empty addresses the
  // browser. Call it where waiting is harmless: the answer comes on the
  // reader thread, but events the command causes run on the GUI thread.
  std::variant<nlohmann::json, std::string> devtools_call(const std::string& method, const nlohmann::json& params,
                                                          const std::string& session = {});
  // The DevTools sessions of the open pages, oldest first. GUI thread.
  std::vector<std::string> page_sessions() const;
  // The browser's process id.
  int browser_pid() const;
  // False once the connection to the browser has closed: the browser went
  // (it exited or was killed), was stopped for not reading, for a write to
  // it that failed or for a command it did not answer in time, or sent what
  // could not be followed. It never opens again; the browser is reaped.
  // A page given up alone (silent, crashed or gone) leaves it connected.
  bool connected() const;
  // For tests only: the command time-out (see ChromiumOptions) for the
  // commands sent from now on, so that a browser started and built with the
  // ordinary one (slow on a loaded machine, not silent) can then be judged
  // quickly.
  void set_command_timeout(int command_timeout_ms);

  struct Impl;

 private:
  explicit ChromiumHost(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

// For tests: while one exists, attempts to write to a browser's pipe in this
// process fail as the kernel fails them, with the system error number
// `error`: after `skip` attempts that go through, `count` attempts fail.
// The host treats them as it treats real ones (retried or the end of the
// connection, depending on the error). One at a time.
class ScopedPipeWriteFault {
 public:
  explicit ScopedPipeWriteFault(int error, int count = 1, int skip = 0);
  ~ScopedPipeWriteFault();
  ScopedPipeWriteFault(const ScopedPipeWriteFault&) = delete;
  ScopedPipeWriteFault& operator=(const ScopedPipeWriteFault&) = delete;

  // The attempts failed so far.
  int failed() const;
};

// For tests: while one exists, the reader of every browser in this process
// stops once something has arrived and reads it only after the hold ends,
// as the reader of a stopped host process does while the browser goes on
// answering. One at a time; end it before the hosts go.
class ScopedReaderHold {
 public:
  ScopedReaderHold();
  ~ScopedReaderHold();
  ScopedReaderHold(const ScopedReaderHold&) = delete;
  ScopedReaderHold& operator=(const ScopedReaderHold&) = delete;

  // The readers held now with something waiting to be read.
  int held() const;
};

}  // namespace rir
