#include "rir/chromium_host.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <type_traits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "browser_process.hpp"
#include "platform/thread_name.hpp"
#include "rir/builder.hpp"
#include "rir/pipe_messages.hpp"
#include "rir/script_text.hpp"
#include "strict_json/strict_json.hpp"
#include "veva_log/log.hpp"

namespace rir {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kLogTarget = "rir::webview";
constexpr std::string_view kBinding = "__rirIpcPost";
// Inline HTML is served from this address so that it runs with the same
// document-creation scripts as any other page.
constexpr std::string_view kInlineHtmlScheme = "rir-inline-html";
// Messages from the browser larger than this are refused (a page can make
// the browser send us script results and console text of any size).
constexpr std::size_t kMaxMessage = 256u * 1024 * 1024;

// window.ipc.postMessage for the main frame, over the runtime binding.
constexpr std::string_view kIpcShim = R"js(if (window === window.top) {
  (function () {
    var post = window.__rirIpcPost;
    if (typeof post !== 'function' || 'ipc' in window) {
      return;
    }
    Object.defineProperty(window, 'ipc', {
      value: Object.freeze({ postMessage: function (message) { post(String(message)); } }),
      enumerable: false, configurable: false, writable: false,
    });
  })();
})js";

std::string base64(std::string_view data) {
  static constexpr char kTable[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < data.size(); i += 3) {
    const std::uint32_t n = (static_cast<std::uint8_t>(data[i]) << 16) |
                            (static_cast<std::uint8_t>(data[i + 1]) << 8) | static_cast<std::uint8_t>(data[i + 2]);
    out += kTable[(n >> 18) & 63];
    out += kTable[(n >> 12) & 63];
    out += kTable[(n >> 6) & 63];
    out += kTable[n & 63];
  }
  if (i + 1 == data.size()) {
    const std::uint32_t n = static_cast<std::uint8_t>(data[i]) << 16;
    out += kTable[(n >> 18) & 63];
    out += kTable[(n >> 12) & 63];
    out += "==";
  } else if (i + 2 == data.size()) {
    const std::uint32_t n = (static_cast<std::uint8_t>(data[i]) << 16) | (static_cast<std::uint8_t>(data[i + 1]) << 8);
    out += kTable[(n >> 18) & 63];
    out += kTable[(n >> 12) & 63];
    out += kTable[(n >> 6) & 63];
    out += '=';
  }
  return out;
}

// The host part of an http:// address, or empty.
std::string_view http_host(std::string_view url) {
  constexpr std::string_view kHttp = "http://";
  if (url.substr(0, kHttp.size()) != kHttp) return {};
  url.remove_prefix(kHttp.size());
  return url.substr(0, url.find_first_of("/:?#"));
}

// A message from the browser with a member of another type than the
// protocol gives it. Such a message is dropped like one that does not parse:
// nothing the browser sends may end the process.
struct Unreadable {
  std::string what;
};

const json& empty_object() {
  static const json empty = json::object();
  return empty;
}

// The object member `key` of `object`; an empty object when absent.
const json& object_member(const json& object, std::string_view key) {
  if (!object.is_object()) throw Unreadable{"a message part is not an object"};
  auto it = object.find(key);
  if (it == object.end()) return empty_object();
  if (!it->is_object()) throw Unreadable{std::string(key) + " is not an object"};
  return *it;
}

// The member `key` of `object` as T (a text, an integer or a flag);
// `fallback` when absent.
template <class T>
T member(const json& object, std::string_view key, T fallback) {
  if (!object.is_object()) throw Unreadable{"a message part is not an object"};
  auto it = object.find(key);
  if (it == object.end()) return fallback;
  if constexpr (std::is_same_v<T, std::string>) {
    if (!it->is_string()) throw Unreadable{std::string(key) + " is not a string"};
    return it->get<std::string>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!it->is_boolean()) throw Unreadable{std::string(key) + " is not a flag"};
    return it->get<bool>();
  } else {
    static_assert(std::is_same_v<T, std::int64_t>);
    if (!it->is_number_integer() || (it->is_number_unsigned() && it->get<std::uint64_t>() > INT64_MAX)) {
      throw Unreadable{std::string(key) + " is not an integer"};
    }
    return it->get<std::int64_t>();
  }
}

void log_unreadable(std::string_view what) {
  veva_log::warn(kLogTarget, fmt::format("dropping unreadable DevTools message from the browser: reason={}", what));
}

// An answer the host can read: "error", when present, is an object whose
// "message" is a text; "result", when present, an object.
void check_answer(const json& response) {
  if (response.contains("error")) (void)member(object_member(response, "error"), "message", std::string());
  (void)object_member(response, "result");
}

// Checked answers only (see check_answer).
std::string error_text(const json& response) {
  if (auto it = response.find("error"); it != response.end()) {
    return member(*it, "message", std::string("unknown error"));
  }
  return {};
}

// A text member of a command's result, or nothing when it is missing or of
// another type.
std::optional<std::string> result_text(const json& result, std::string_view key) {
  auto it = result.find(key);
  if (it == result.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
  return it->get<std::string>();
}

struct ViewState {
  std::uint64_t order = 0;
  std::string target_id;
  std::string session_id;
  WebViewAttributes attributes;
  std::set<std::int64_t> main_contexts;
};

constexpr std::string_view kEvaluate = "Runtime.evaluate";

// How long the reader waits for the browser at a time. Whatever arrives
// wakes it at once; the bound is how much of a pause of our own process
// (stopped while the reader waited) can pass for the browser's silence.
constexpr std::chrono::milliseconds kListenSlice{100};

// A failure the host gives a command itself, rather than the browser's
// answer: `call` hands its text on as it is.
json local_failure(std::string text) { return {{"error", {{"message", std::move(text)}}}, {"local", true}}; }

// The test switch below (ScopedReaderHold). `armed` keeps the check off the
// reader's way while no switch exists.
struct ReaderHold {
  std::mutex mutex;
  std::condition_variable cv;
  bool active = false;
  int held = 0;
};
std::atomic<bool> g_reader_hold_armed{false};
ReaderHold& reader_hold() {
  static ReaderHold hold;
  return hold;
}

// Where the reader stops while a switch exists: something has arrived and
// is not read until the switch goes.
void wait_while_held() {
  if (!g_reader_hold_armed.load(std::memory_order_acquire)) return;
  ReaderHold& hold = reader_hold();
  std::unique_lock lock(hold.mutex);
  if (!hold.active) return;
  ++hold.held;
  hold.cv.wait(lock, [&] { return !hold.active; });
  --hold.held;
}

}  // namespace

struct ChromiumHost::Impl : std::enable_shared_from_this<ChromiumHost::Impl> {
  ChromiumOptions options;
  detail::BrowserProcess process;
  std::thread reader;

  std::mutex write_mutex;
  // Set once a write failed or timed out: the stream may hold part of a
  // message, and every later write fails at once.
  bool write_broken = false;

  // The browser's process until it is reaped (-1 afterwards): whoever finds
  // the browser gone or hung reaps it, once.
  std::mutex process_mutex;
  int running_pid = -1;
  // Set when we end the connection ourselves (closing, a browser that cannot
  // serve, an oversized message); otherwise a closed connection means the
  // browser went on its own.
  std::atomic<bool> closing{false};

  // A command whose answer someone waits for.
  struct Pending {
    std::string method;
    // The DevTools session of the page it went to; empty for the browser.
    std::string session;
    std::function<void(const json&)> done;
    // How long it may go unanswered (see command_timeout_ms); none for a
    // command whose answer waits on us (a navigation answers once its first
    // request is served).
    std::optional<Clock::duration> limit;
    // When it was out whole: silence counts from then.
    std::optional<Clock::time_point> written_at;
    // How long the reader has listened since then without an answer from
    // whoever should give it (see command_timeout_ms).
    Clock::duration silence{};
    // messages_read when the count (re)started: the same number later means
    // the browser has said nothing at all meanwhile.
    std::uint64_t heard_mark = 0;
  };
  // A built view's page, by its session.
  struct Page {
    std::string target_id;
    // Why the page was given up; every later command on it fails with this.
    std::optional<std::string> gone;
    // Scripts it has not answered yet.
    int scripts = 0;
  };
  // options.command_timeout_ms, or what a test set since.
  std::atomic<int> command_timeout_ms{0};
  std::mutex pending_mutex;
  // By id, and so in the order sent.
  std::map<std::int64_t, Pending> pending;
  std::map<std::string, Page> pages;
  std::int64_t next_id = 1;
  bool connection_closed = false;
  // Messages read from the browser so far (written by the reader).
  std::atomic<std::uint64_t> messages_read{0};

  // Touched only on the GUI thread (events are dispatched there).
  std::map<std::string, std::shared_ptr<ViewState>> views;
  std::uint64_t next_view_order = 0;

  ~Impl() = default;

  // Registers `done` for a fresh command id, or says why the command cannot
  // go: the connection is closed, or the page it is for was given up.
  std::variant<std::int64_t, std::string> register_command(std::string_view method, const std::string& session,
                                                           std::function<void(const json&)> done,
                                                           std::optional<std::chrono::milliseconds> limit) {
    std::lock_guard lock(pending_mutex);
    if (connection_closed) return std::string("browser connection closed");
    auto page = session.empty() ? pages.end() : pages.find(session);
    if (page != pages.end() && page->second.gone) return *page->second.gone;
    const std::int64_t id = next_id++;
    if (done) {
      pending.emplace(id, Pending{std::string(method), session, std::move(done), limit, {}, {}, 0});
      if (method == kEvaluate && page != pages.end()) ++page->second.scripts;
    }
    return id;
  }

  // Removes a command and gives its callback. pending_mutex held.
  std::function<void(const json&)> take_locked(std::map<std::int64_t, Pending>::iterator it) {
    if (it->second.method == kEvaluate) {
      if (auto page = pages.find(it->second.session); page != pages.end() && page->second.scripts > 0) {
        --page->second.scripts;
      }
    }
    std::function<void(const json&)> done = std::move(it->second.done);
    pending.erase(it);
    return done;
  }

  bool connected() {
    std::lock_guard lock(pending_mutex);
    return !connection_closed;
  }

  // Why the page cannot be reached, or nothing while it can.
  std::optional<std::string> page_failure(const std::string& session) {
    std::lock_guard lock(pending_mutex);
    if (connection_closed) return std::string("browser connection closed");
    auto page = pages.find(session);
    if (page == pages.end()) return std::string("page closed");
    return page->second.gone;
  }

  bool page_given_up(const std::string& session) {
    std::lock_guard lock(pending_mutex);
    auto page = pages.find(session);
    return page != pages.end() && page->second.gone;
  }

  int page_scripts(const std::string& session) {
    std::lock_guard lock(pending_mutex);
    auto page = pages.find(session);
    return page == pages.end() ? 0 : page->second.scripts;
  }

  void add_page(const std::string& session, const std::string& target) {
    std::lock_guard lock(pending_mutex);
    pages[session] = Page{target, std::nullopt, 0};
  }

  // The view of the page has gone: its commands are no one's business any
  // more, answered or not, and whatever the browser says of it is not
  // news.
  void forget_page(const std::string& session) {
    std::lock_guard lock(pending_mutex);
    pages.erase(session);
    std::erase_if(pending, [&](const auto& entry) { return entry.second.session == session; });
  }

  // Writes one framed message of command `id`; on failure the command is
  // forgotten and the reason returned.
  HostResult write_message(std::int64_t id, std::string_view text) {
    std::optional<detail::WriteOutcome> written;
    {
      std::lock_guard lock(write_mutex);
      if (!write_broken) {
        written = detail::write_all(process.fd, text, std::chrono::milliseconds(options.write_timeout_ms));
        write_broken = written->result != detail::WriteResult::Written;
      }
    }
    {
      std::lock_guard lock(pending_mutex);
      auto it = pending.find(id);
      if (written && written->result == detail::WriteResult::Written) {
        // Not yet answered: its silence counts from now.
        if (it != pending.end()) {
          it->second.written_at = Clock::now();
          it->second.heard_mark = messages_read.load(std::memory_order_relaxed);
        }
        return std::nullopt;
      }
      if (it != pending.end()) (void)take_locked(it);
    }
    if (!written) return std::string("browser connection closed");
    // Either way the stream may hold part of a message: nothing more can be
    // sent on it, so the connection ends here rather than failing every
    // later call while it looks open.
    if (written->result == detail::WriteResult::TimedOut) {
      // Stopped (SIGSTOP, a debugger) or hung: it will not recover in time
      // to matter.
      end_connection(fmt::format("stopping browser that stopped reading its pipe: write_timeout_ms={}",
                                 options.write_timeout_ms));
      return fmt::format("browser stopped reading its pipe for {} ms and was stopped", options.write_timeout_ms);
    }
    const std::string error = std::generic_category().message(written->error);
    end_connection(fmt::format("stopping browser after a failed write to its pipe: error={}", error));
    return fmt::format("writing to the browser's pipe failed ({}) and the browser was stopped", error);
  }

  // Ends the connection from our side because the browser can no longer
  // serve; `why` is logged by whoever finds that first. The browser is
  // killed and reaped, and the reader wakes and fails what still waits.
  // False when the connection had already ended (and said why).
  bool end_connection(const std::string& why) {
    {
      std::lock_guard lock(pending_mutex);
      if (connection_closed) return false;
      connection_closed = true;
      // Before the reader can see the connection closed: it says nothing of
      // an end that is ours.
      closing = true;
    }
    veva_log::error(kLogTarget, why);
    stop_browser(0);
    detail::shutdown_pipe(process.fd);
    return true;
  }

  // Waits up to `grace_ms` for the browser to exit on its own, then kills its
  // process group; reaps it once, whoever asks first.
  void stop_browser(int grace_ms) {
    std::lock_guard lock(process_mutex);
    if (running_pid <= 0) return;
    detail::reap_browser(running_pid, grace_ms);
    running_pid = -1;
  }

  // Sends a command; `done` gets the response on the reader thread, or an
  // {"error": ...} object when the connection is gone, when the command
  // went unanswered (see command_timeout_ms) or when its page was given up.
  // The error is a text for the caller.
  // `browser_answers` is false for a command whose answer waits on us (a
  // navigation answers once its first request is served on the GUI thread).
  HostResult send(const std::string& method, json params, const std::string& session,
                  std::function<void(const json&)> done, bool browser_answers = true) {
    return send_limited(method, std::move(params), session, std::move(done),
                        browser_answers ? std::optional(command_timeout()) : std::nullopt);
  }

  std::chrono::milliseconds command_timeout() const {
    return std::chrono::milliseconds(command_timeout_ms.load(std::memory_order_relaxed));
  }

  HostResult send_limited(const std::string& method, json params, const std::string& session,
                          std::function<void(const json&)> done, std::optional<std::chrono::milliseconds> limit) {
    const auto id = register_command(method, session, std::move(done), limit);
    if (const auto* refused = std::get_if<std::string>(&id)) return *refused;
    json message = {{"id", std::get<std::int64_t>(id)}, {"method", method}, {"params", std::move(params)}};
    if (!session.empty()) message["sessionId"] = session;
    std::string text = strict_json::dump(message);
    text.push_back('\0');
    return write_message(std::get<std::int64_t>(id), text);
  }

  // Sends a command and waits for its response. Used only while starting
  // and building, when the page is not running yet.
  std::variant<json, std::string> call(const std::string& method, json params, const std::string& session) {
    struct Slot {
      std::mutex mutex;
      std::condition_variable cv;
      bool done = false;
      json response;
    };
    auto slot = std::make_shared<Slot>();
    const HostResult failed = send_limited(
        method, std::move(params), session,
        [slot](const json& response) {
          std::lock_guard lock(slot->mutex);
          slot->response = response;
          slot->done = true;
          slot->cv.notify_all();
        },
        command_timeout());
    if (failed) return *failed;
    // The reader fails the command if it goes unanswered, by the measure of
    // its own listening rather than of this thread's clock.
    std::unique_lock lock(slot->mutex);
    slot->cv.wait(lock, [&] { return slot->done; });
    if (std::string error = error_text(slot->response); !error.empty()) {
      return slot->response.contains("local") ? error : method + ": " + error;
    }
    return object_member(slot->response, "result");
  }

  // Sends without waiting; a protocol failure is logged under `operation`.
  HostResult send_logged(const std::string& method, json params, const std::string& session, std::string operation,
                         bool browser_answers = true) {
    return send(method, std::move(params), session, logging(std::move(operation)), browser_answers);
  }

  static std::function<void(const json&)> logging(std::string operation) {
    return [operation = std::move(operation)](const json& response) {
      if (std::string error = error_text(response); !error.empty()) {
        veva_log::error(kLogTarget, fmt::format("rir WebView {} failed: {}", operation, error));
      }
    };
  }

  // Sends a message that `write(buffer, id)` writes into `buffer`, which
  // keeps its capacity from call to call: the page's scripts go out 30 times
  // a second, tens of kilobytes each time, and fresh texts of that size make
  // the heap grow and shrink with every tick.
  template <class Write>
  HostResult send_written(std::string_view method, const std::string& session, std::string& buffer, Write write,
                          std::function<void(const json&)> done) {
    const auto id = register_command(method, session, std::move(done), command_timeout());
    if (const auto* refused = std::get_if<std::string>(&id)) return *refused;
    buffer.clear();
    write(buffer, std::get<std::int64_t>(id));
    buffer.push_back('\0');
    return write_message(std::get<std::int64_t>(id), buffer);
  }

  void read_loop() {
    PipeMessages messages(kMaxMessage);
    std::vector<char> chunk(65536);
    for (bool open = true; open;) {
      const auto began = Clock::now();
      const detail::ReadWait waited = detail::wait_readable(process.fd, kListenSlice);
      count_listening(began, Clock::now());
      if (waited == detail::ReadWait::Readable) {
        wait_while_held();
        open = read_waiting(messages, chunk);
      }
      // Only once what was waiting has been read: an answer that arrived
      // while we did not read is not silence.
      if (open) judge_silence();
    }
    std::map<std::int64_t, Pending> orphans;
    {
      std::lock_guard lock(pending_mutex);
      connection_closed = true;
      orphans.swap(pending);
    }
    if (!closing) veva_log::error(kLogTarget, "browser connection closed: the browser exited");
    const json closed = {{"error", {{"message", "browser connection closed"}}}};
    for (auto& [id, command] : orphans) command.done(closed);
    // A browser that went on its own is reaped here rather than left a
    // zombie until the last page on it closes; one that still runs (an
    // oversized message) is stopped.
    stop_browser(options.close_grace_ms);
  }

  // Reads and handles everything waiting in the pipe; false once the
  // connection has ended, or must end (an oversized message).
  bool read_waiting(PipeMessages& messages, std::vector<char>& chunk) {
    for (;;) {
      const long n = detail::read_waiting(process.fd, chunk.data(), chunk.size());
      if (n == detail::kNothingWaiting) return true;
      if (n <= 0) return false;
      const bool followed = messages.append(std::string_view(chunk.data(), static_cast<std::size_t>(n)),
                                            [this](std::string_view text) { handle_message(text); });
      if (!followed) {
        closing = true;
        veva_log::error(kLogTarget, "browser sent an oversized protocol message; closing the connection");
        return false;
      }
    }
  }

  // The reader waited for the browser from `began` until now: that much of
  // it, up to one slice (more means our process was stopped or starved
  // meanwhile), is silence for every command out at the time.
  void count_listening(Clock::time_point began, Clock::time_point ended) {
    std::lock_guard lock(pending_mutex);
    for (auto& [id, command] : pending) {
      if (!command.limit || !command.written_at) continue;
      const Clock::time_point from = std::max(began, *command.written_at);
      if (ended > from) command.silence += std::min<Clock::duration>(ended - from, kListenSlice);
    }
  }

  // Gives up whoever has not answered for the command time-out: a page
  // alone, or the browser when a command outside any page went unanswered,
  // or when every page is silent at once: a page's command went unanswered,
  // nothing at all came from the browser meanwhile, and every other page
  // owes an answer too.
  void judge_silence() {
    std::optional<std::int64_t> browser_command;
    // The oldest overdue command of each page.
    std::map<std::string, std::int64_t> silent_pages;
    std::string browser_method;
    Clock::duration browser_limit{};
    std::function<void(const json&)> browser_done;
    {
      std::lock_guard lock(pending_mutex);
      if (connection_closed) return;
      const std::uint64_t heard = messages_read.load(std::memory_order_relaxed);
      std::optional<std::int64_t> unheard;
      for (const auto& [id, command] : pending) {
        if (!command.limit || command.silence < *command.limit) continue;
        if (command.session.empty()) {
          if (!browser_command) browser_command = id;
        } else if (silent_pages.emplace(command.session, id).second && command.heard_mark == heard && !unheard) {
          unheard = id;
        }
      }
      if (!browser_command && silent_pages.empty()) return;
      if (!browser_command && unheard && every_page_owes_an_answer()) browser_command = unheard;
      if (browser_command) {
        auto it = pending.find(*browser_command);
        browser_method = it->second.method;
        browser_limit = *it->second.limit;
        browser_done = take_locked(it);
      }
    }
    if (browser_command) {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(browser_limit).count();
      end_connection(fmt::format("stopping browser that did not answer a command: method={} command_timeout_ms={}",
                                 browser_method, ms));
      browser_done(
          local_failure(fmt::format("browser did not answer {} within {} ms and was stopped", browser_method, ms)));
      return;
    }
    for (const auto& [session, id] : silent_pages) give_up_page(session, PageEnd::Silent, id);
  }

  // Whether every page still open has a command out that it has not
  // answered. pending_mutex held.
  bool every_page_owes_an_answer() const {
    std::set<std::string_view> owing;
    for (const auto& [id, command] : pending) {
      if (command.limit && command.written_at) owing.insert(command.session);
    }
    bool any = false;
    for (const auto& [session, page] : pages) {
      if (page.gone) continue;
      if (!owing.count(session)) return false;
      any = true;
    }
    return any;
  }

  enum class PageEnd { Silent, Crashed, WentAway };

  // Gives up one page and no more: its commands fail, later ones fail at
  // once, its view says it is no longer connected, and its target is closed
  // (on the GUI thread: a write from the reader could wait on a browser that
  // waits on the reader). `cause` is the command it did not answer, or the
  // event that ended it.
  void give_up_page(const std::string& session, PageEnd why, std::variant<std::int64_t, std::string> cause) {
    std::vector<std::function<void(const json&)>> failed;
    std::string target;
    std::string log_line;
    std::string failure;
    {
      std::lock_guard lock(pending_mutex);
      if (connection_closed) return;
      auto page = pages.find(session);
      if (page != pages.end() && page->second.gone) return;  // said already
      // An event about a page whose view has gone says nothing new; a
      // command to a session that is no view's still fails.
      if (page == pages.end() && why != PageEnd::Silent) return;
      if (page != pages.end()) target = page->second.target_id;
      if (why == PageEnd::Silent) {
        auto overdue = pending.find(std::get<std::int64_t>(cause));
        if (overdue == pending.end()) return;  // answered meanwhile after all
        const Pending& command = overdue->second;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*command.limit).count();
        log_line = fmt::format("giving up page that did not answer a command: method={} target={} command_timeout_ms={}",
                               command.method, target, ms);
        failure = fmt::format("page did not answer {} within {} ms and was given up", command.method, ms);
      } else if (why == PageEnd::Crashed) {
        log_line = fmt::format("giving up page whose renderer crashed: target={} event={}", target,
                               std::get<std::string>(cause));
        failure = "page crashed and was given up";
      } else {
        log_line = fmt::format("giving up page whose target went away: target={} event={}", target,
                               std::get<std::string>(cause));
        failure = "page went away";
      }
      if (page != pages.end()) page->second.gone = failure;
      for (auto it = pending.begin(); it != pending.end();) {
        auto next = std::next(it);
        if (it->second.session == session) failed.push_back(take_locked(it));
        it = next;
      }
    }
    veva_log::error(kLogTarget, log_line);
    for (auto& done : failed) done(local_failure(failure));
    if (why == PageEnd::WentAway || target.empty() || !options.dispatcher) return;
    std::weak_ptr<Impl> weak = weak_from_this();
    options.dispatcher([weak, session, target] {
      auto self = weak.lock();
      // A view closed meanwhile has closed its target itself.
      if (!self || !self->views.count(session)) return;
      (void)self->send_logged("Target.closeTarget", {{"targetId", target}}, {}, "close_target");
    });
  }

  // The session of the page on target `target`, or empty.
  std::string session_of_target(const std::string& target) {
    std::lock_guard lock(pending_mutex);
    for (const auto& [session, page] : pages) {
      if (page.target_id == target) return session;
    }
    return {};
  }

  // A page crashed or went away (its target closed, its session detached):
  // it is given up at once, rather than once a command to it has waited out
  // the time-out. Reader thread.
  void notice_page_end(const std::string& method, const std::string& session, const json& params) {
    if (method == "Inspector.targetCrashed" || method == "Inspector.detached") {
      if (session.empty()) return;
      give_up_page(session, method == "Inspector.targetCrashed" ? PageEnd::Crashed : PageEnd::WentAway, method);
    } else if (method == "Target.detachedFromTarget") {
      give_up_page(member(params, "sessionId", std::string()), PageEnd::WentAway, method);
    } else if (method == "Target.targetDestroyed" || method == "Target.targetCrashed") {
      const std::string of_target = session_of_target(member(params, "targetId", std::string()));
      if (of_target.empty()) return;
      give_up_page(of_target, method == "Target.targetCrashed" ? PageEnd::Crashed : PageEnd::WentAway, method);
    }
  }

  // On the reader thread. Nothing here may throw out of the thread.
  void handle_message(std::string_view text) {
    messages_read.fetch_add(1, std::memory_order_relaxed);
    try {
      auto parsed = strict_json::parse(text);
      if (!parsed || !parsed->is_object()) {
        log_unreadable("not a JSON object");
        return;
      }
      handle_object(std::move(*parsed));
    } catch (const Unreadable& unreadable) {
      log_unreadable(unreadable.what);
    } catch (const std::exception& error) {
      log_unreadable(error.what());
    }
  }

  void handle_object(json message) {
    if (message.contains("id")) {
      const std::int64_t id = member(message, "id", std::int64_t{0});
      std::function<void(const json&)> done;
      {
        std::lock_guard lock(pending_mutex);
        auto it = pending.find(id);
        if (it == pending.end()) return;
        const std::string session = it->second.session;
        done = take_locked(it);
        // Whoever answered is not silent: the count starts again for the
        // rest of its commands, which it may simply not have reached yet.
        const std::uint64_t heard = messages_read.load(std::memory_order_relaxed);
        for (auto& [other, command] : pending) {
          if (command.session != session) continue;
          command.silence = {};
          command.heard_mark = heard;
        }
      }
      try {
        check_answer(message);
      } catch (const Unreadable& unreadable) {
        // The command it answers fails now rather than at its time-out.
        log_unreadable(unreadable.what);
        done(json{{"error", {{"message", "unreadable answer from the browser"}}}});
        return;
      }
      done(message);
      return;
    }
    const std::string method = member(message, "method", std::string());
    if (method.empty()) return;
    const std::string session = member(message, "sessionId", std::string());
    notice_page_end(method, session, object_member(message, "params"));
    // Events belong to the views, which live on the GUI thread.
    std::weak_ptr<Impl> weak = weak_from_this();
    if (options.dispatcher) {
      options.dispatcher([weak, message = std::move(message)]() {
        auto self = weak.lock();
        if (!self) return;
        try {
          self->handle_event(message);
        } catch (const Unreadable& unreadable) {
          log_unreadable(unreadable.what);
        } catch (const json::exception& error) {
          log_unreadable(error.what());
        }
      });
    }
  }

  void handle_event(const json& message) {
    const std::string session = member(message, "sessionId", std::string());
    auto found = views.find(session);
    if (found == views.end() || page_given_up(session)) return;
    std::shared_ptr<ViewState> view = found->second;
    const std::string method = member(message, "method", std::string());
    const json& params = object_member(message, "params");
    if (method == "Fetch.requestPaused") {
      handle_request(view, params);
    } else if (method == "Runtime.bindingCalled") {
      if (member(params, "name", std::string()) != kBinding) return;
      const auto context = member(params, "executionContextId", std::int64_t{-1});
      if (!view->main_contexts.count(context)) return;  // only the top document posts
      if (!view->attributes.page_message_handler) return;
      HttpRequest request;
      request.method = "POST";
      request.uri = "ipc://localhost/";
      request.body = member(params, "payload", std::string());
      // The handler may destroy the view; it owns nothing we use afterwards.
      auto handler = view->attributes.page_message_handler;
      handler(std::move(request));
    } else if (method == "Runtime.executionContextCreated") {
      const json& context = object_member(params, "context");
      const json& aux = object_member(context, "auxData");
      const std::int64_t id = member(context, "id", std::int64_t{-1});
      if (member(aux, "isDefault", false) && member(aux, "frameId", std::string()) == view->target_id) {
        view->main_contexts.insert(id);
      }
    } else if (method == "Runtime.executionContextDestroyed") {
      view->main_contexts.erase(member(params, "executionContextId", std::int64_t{-1}));
    } else if (method == "Runtime.executionContextsCleared") {
      view->main_contexts.clear();
    } else if (method == "Runtime.consoleAPICalled" || method == "Runtime.exceptionThrown") {
      if (veva_log::enabled(veva_log::Level::Debug, kLogTarget)) {
        veva_log::debug(kLogTarget, fmt::format("page {}: {}", method, strict_json::dump(params)));
      }
    }
  }

  void handle_request(const std::shared_ptr<ViewState>& view, const json& params) {
    // Everything of the request is read before any handler runs.
    const std::string request_id = member(params, "requestId", std::string());
    const json& req = object_member(params, "request");
    const std::string url = member(req, "url", std::string());
    const std::string method = member(req, "method", std::string("GET"));
    const json& headers = object_member(req, "headers");
    const std::string body = member(req, "postData", std::string());
    const std::string_view host = http_host(url);
    constexpr std::string_view kSuffix = ".localhost";
    std::string scheme;
    if (host.size() > kSuffix.size() && host.substr(host.size() - kSuffix.size()) == kSuffix) {
      scheme = std::string(host.substr(0, host.size() - kSuffix.size()));
    }

    std::weak_ptr<Impl> weak = weak_from_this();
    const std::string session = view->session_id;
    Responder responder([weak, session, request_id](HttpResponse response) {
      auto self = weak.lock();
      if (!self) return;
      json headers = json::array();
      for (const auto& [name, value] : response.headers) headers.push_back({{"name", name}, {"value", value}});
      self->send_logged("Fetch.fulfillRequest",
                        {{"requestId", request_id},
                         {"responseCode", response.status},
                         {"responseHeaders", std::move(headers)},
                         {"body", base64(response.body)}},
                        session, "fulfill_request");
    });

    if (scheme == kInlineHtmlScheme && view->attributes.html) {
      responder.respond(HttpResponse{200, {{"Content-Type", "text/html"}}, *view->attributes.html});
      return;
    }
    for (auto& [name, handler] : view->attributes.schemes) {
      if (name != scheme) continue;
      HttpRequest request;
      request.method = method;
      request.uri = url;
      for (const auto& [key, value] : headers.items()) {
        if (value.is_string()) request.headers.emplace_back(key, value.get<std::string>());
      }
      request.body = body;
      auto keep = handler;  // the handler may outlive a view destroyed inside it
      keep(request, responder);
      return;
    }
    send_logged("Fetch.failRequest", {{"requestId", request_id}, {"errorReason", "NameNotResolved"}}, session,
                "fail_request");
  }
};

namespace {

class ChromiumView : public NativeView {
 public:
  ChromiumView(std::weak_ptr<ChromiumHost::Impl> host, std::shared_ptr<ViewState> state)
      : host_(std::move(host)), state_(std::move(state)) {}

  ~ChromiumView() override {
    if (auto host = host_.lock()) {
      host->forget_page(state_->session_id);
      host->views.erase(state_->session_id);
      host->send("Target.closeTarget", {{"targetId", state_->target_id}}, {}, nullptr);
    }
    state_->attributes = WebViewAttributes{};
  }

  HostResult set_bounds(const Rect& rect) override {
    // A headless page has no window scale: logical and physical pixels match.
    return send("Emulation.setDeviceMetricsOverride", metrics(rect), "set_bounds");
  }

  // A headless page has no window to show or hide; the page keeps running as
  // a hidden native view's page does.
  HostResult set_visible(bool) override { return alive(); }

  // There is no parent window to focus in headless mode.
  HostResult focus_parent() override { return alive(); }

  HostResult evaluate_script(const std::string& script) override { return evaluate(script); }

  // False once the browser has gone, and once this page alone was given up
  // (see ChromiumOptions::command_timeout_ms).
  bool connected() const override {
    auto host = host_.lock();
    return host && !host->page_failure(state_->session_id);
  }

  bool browser_connected() const override {
    auto host = host_.lock();
    return host && host->connected();
  }

  bool awaiting_script() const override {
    auto host = host_.lock();
    return host && host->page_scripts(state_->session_id) > 0;
  }

  HostResult evaluate_scripts(const std::vector<PageScript>& scripts, std::string_view document_token) override {
    joined_.clear();
    append_joined_scripts(joined_, scripts, document_token);
    return evaluate(joined_);
  }

  static json metrics(const Rect& rect) {
    auto clamp = [](double v) { return v >= 1 && v <= 10000000 ? static_cast<std::int64_t>(v) : std::int64_t{1}; };
    return {{"width", clamp(rect.size.width)},
            {"height", clamp(rect.size.height)},
            {"deviceScaleFactor", 0},
            {"mobile", false}};
  }

 private:
  HostResult alive() {
    auto host = host_.lock();
    if (!host) return std::string("browser is gone");
    if (host->page_given_up(state_->session_id)) return host->page_failure(state_->session_id);
    return std::nullopt;
  }
  HostResult evaluate(std::string_view expression) {
    auto host = host_.lock();
    if (!host) return std::string("browser is gone");
    const std::string& session = state_->session_id;
    return host->send_written(
        kEvaluate, session, message_,
        [&](std::string& out, std::int64_t id) {
          out += "{\"id\":";
          out += std::to_string(id);
          out += ",\"method\":\"Runtime.evaluate\",\"params\":{\"expression\":";
          append_json_string(out, expression);
          out += ",\"awaitPromise\":false,\"returnByValue\":false},\"sessionId\":";
          append_json_string(out, session);
          out += '}';
        },
        ChromiumHost::Impl::logging("evaluate_script"));
  }

  HostResult send(const std::string& method, json params, const std::string& operation) {
    auto host = host_.lock();
    if (!host) return std::string("browser is gone");
    return host->send_logged(method, std::move(params), state_->session_id, operation);
  }

  std::weak_ptr<ChromiumHost::Impl> host_;
  std::shared_ptr<ViewState> state_;
  // Reused for every evaluation (see send_written).
  std::string joined_;
  std::string message_;
};

}  // namespace

std::string ChromiumHost::page_address(const std::string& url) {
  const std::size_t sep = url.find("://");
  if (sep == std::string::npos) return url;
  const std::string scheme = url.substr(0, sep);
  if (scheme == "http" || scheme == "https" || scheme == "about" || scheme == "data" || scheme == "file") return url;
  std::string rest = url.substr(sep + 3);
  const std::size_t slash = rest.find_first_of("/?#");
  const std::string authority = slash == std::string::npos ? rest : rest.substr(0, slash);
  const std::string tail = slash == std::string::npos ? "/" : rest.substr(slash);
  if (authority != "localhost") return url;
  return "http://" + scheme + ".localhost" + (tail.empty() || tail[0] != '/' ? "/" + tail : tail);
}

std::variant<std::shared_ptr<ChromiumHost>, std::string> ChromiumHost::start(ChromiumOptions options) {
  if (options.data_folder.empty()) return std::string("a data folder is required");
  if (options.executable.empty()) options.executable = detail::default_browser_executable();
  if (!options.dispatcher) options.dispatcher = post_to_gui_thread;
  std::vector<std::string> args = {
      "--headless",
      "--remote-debugging-pipe",
      "--no-sandbox",
      "--disable-gpu",
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--disable-extensions",
      "--host-resolver-rules=MAP * ~NOTFOUND",
      "--user-agent=" + options.user_agent,
      "--user-data-dir=" + options.data_folder,
  };
  for (const auto& extra : options.extra_arguments) args.push_back(extra);
  args.push_back("about:blank");

  auto spawned = detail::spawn_browser(options.executable, args, options.data_folder + "/browser-output.log");
  if (auto* error = std::get_if<std::string>(&spawned)) return *error;

  auto impl = std::make_shared<Impl>();
  impl->options = std::move(options);
  impl->command_timeout_ms = impl->options.command_timeout_ms;
  impl->process = std::get<detail::BrowserProcess>(spawned);
  impl->running_pid = impl->process.pid;
  impl->reader = std::thread([raw = impl.get()] {
    platform::set_current_thread_name("rir-devtools");
    raw->read_loop();
  });
  std::shared_ptr<ChromiumHost> host(new ChromiumHost(impl));

  // The first answer proves the pipe works (and that this is a browser).
  auto version = impl->call("Browser.getVersion", json::object(), {});
  if (auto* error = std::get_if<std::string>(&version)) return "browser did not answer: " + *error;
  return host;
}

std::variant<json, std::string> ChromiumHost::devtools_call(const std::string& method, const json& params,
                                                            const std::string& session) {
  return impl_->call(method, params, session);
}

std::vector<std::string> ChromiumHost::page_sessions() const {
  std::vector<std::shared_ptr<ViewState>> open;
  for (const auto& [id, view] : impl_->views) open.push_back(view);
  std::sort(open.begin(), open.end(), [](const auto& a, const auto& b) { return a->order < b->order; });
  std::vector<std::string> sessions;
  for (const auto& view : open) sessions.push_back(view->session_id);
  return sessions;
}

int ChromiumHost::browser_pid() const { return impl_->process.pid; }

bool ChromiumHost::connected() const { return impl_->connected(); }

void ChromiumHost::set_command_timeout(int command_timeout_ms) { impl_->command_timeout_ms = command_timeout_ms; }

ScopedReaderHold::ScopedReaderHold() {
  ReaderHold& hold = reader_hold();
  std::lock_guard lock(hold.mutex);
  hold.active = true;
  g_reader_hold_armed.store(true, std::memory_order_release);
}

ScopedReaderHold::~ScopedReaderHold() {
  ReaderHold& hold = reader_hold();
  {
    std::lock_guard lock(hold.mutex);
    hold.active = false;
    g_reader_hold_armed.store(false, std::memory_order_release);
  }
  hold.cv.notify_all();
}

int ScopedReaderHold::held() const {
  ReaderHold& hold = reader_hold();
  std::lock_guard lock(hold.mutex);
  return hold.held;
}

ChromiumHost::~ChromiumHost() {
  impl_->closing = true;
  // Bounded by the write time-out: a browser that does not take it is
  // stopped, and the reap below happens either way.
  (void)impl_->send("Browser.close", json::object(), {}, nullptr);
  impl_->stop_browser(impl_->options.close_grace_ms);
  detail::shutdown_pipe(impl_->process.fd);
  if (impl_->reader.joinable()) impl_->reader.join();
  detail::close_fd(impl_->process.fd);
  impl_->process.fd = -1;
}

std::variant<std::unique_ptr<NativeView>, std::string> ChromiumHost::build(WebViewAttributes attributes,
                                                                           ParentWindow) {
  if (attributes.error) return *attributes.error;
  Impl& impl = *impl_;
  auto created = impl.call("Target.createTarget", {{"url", "about:blank"}}, {});
  if (auto* error = std::get_if<std::string>(&created)) return *error;
  auto state = std::make_shared<ViewState>();
  const std::optional<std::string> target = result_text(std::get<json>(created), "targetId");
  if (!target) return std::string("Target.createTarget: unreadable answer from the browser");
  state->target_id = *target;
  auto attached = impl.call("Target.attachToTarget", {{"targetId", state->target_id}, {"flatten", true}}, {});
  if (auto* error = std::get_if<std::string>(&attached)) {
    impl.send("Target.closeTarget", {{"targetId", state->target_id}}, {}, nullptr);
    return *error;
  }
  const std::optional<std::string> attached_session = result_text(std::get<json>(attached), "sessionId");
  if (!attached_session) {
    impl.send("Target.closeTarget", {{"targetId", state->target_id}}, {}, nullptr);
    return std::string("Target.attachToTarget: unreadable answer from the browser");
  }
  state->session_id = *attached_session;
  state->order = impl.next_view_order++;
  const std::string& session = state->session_id;

  json patterns = json::array();
  for (const auto& [name, handler] : attributes.schemes) {
    patterns.push_back({{"urlPattern", "http://" + name + ".localhost/*"}, {"requestStage", "Request"}});
  }
  if (attributes.html) {
    patterns.push_back(
        {{"urlPattern", "http://" + std::string(kInlineHtmlScheme) + ".localhost/*"}, {"requestStage", "Request"}});
  }

  std::vector<std::pair<std::string, json>> steps;
  steps.emplace_back("Fetch.enable", json{{"patterns", patterns}});
  steps.emplace_back("Runtime.addBinding", json{{"name", kBinding}});
  steps.emplace_back("Page.addScriptToEvaluateOnNewDocument", json{{"source", kIpcShim}});
  for (const auto& script : attributes.document_scripts) {
    const std::string source =
        script.main_frame_only ? "if (window === window.top) {\n" + script.source + "\n}" : script.source;
    steps.emplace_back("Page.addScriptToEvaluateOnNewDocument", json{{"source", source}});
  }
  if (attributes.bounds) steps.emplace_back("Emulation.setDeviceMetricsOverride", ChromiumView::metrics(*attributes.bounds));
  steps.emplace_back("Page.enable", json::object());
  steps.emplace_back("Runtime.enable", json::object());
  // A renderer that crashes says so through this domain (and says so at
  // once when it already has).
  steps.emplace_back("Inspector.enable", json::object());

  // With both a start address and inline HTML, the address wins.
  const std::string start = attributes.url ? page_address(*attributes.url)
                            : attributes.html ? "http://" + std::string(kInlineHtmlScheme) + ".localhost/"
                                              : std::string("about:blank");
  json navigate = {{"url", start}};
  state->attributes = std::move(attributes);
  // The view is known before events about it can arrive on the GUI thread.
  impl.views[session] = state;
  impl.add_page(session, state->target_id);
  auto view = std::make_unique<ChromiumView>(impl_, state);

  for (auto& [method, params] : steps) {
    auto done = impl.call(method, std::move(params), session);
    if (auto* error = std::get_if<std::string>(&done)) return *error;  // the view's destructor closes the target
  }
  // Navigation answers only once the first request is served, which happens
  // on this (the GUI) thread: never wait for it here.
  if (HostResult failed = impl.send_logged("Page.navigate", navigate, session, "navigate", false)) return *failed;
  return std::unique_ptr<NativeView>(std::move(view));
}

}  // namespace rir
