#include "rir/chromium_host.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "browser_process.hpp"
#include "platform/thread_name.hpp"
#include "rir/builder.hpp"
#include "rir/script_text.hpp"
#include "strict_json/strict_json.hpp"
#include "veva_log/log.hpp"

namespace rir {
namespace {

using nlohmann::json;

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

std::string error_text(const json& response) {
  if (auto it = response.find("error"); it != response.end() && it->is_object()) {
    return it->value("message", std::string("unknown error"));
  }
  return {};
}

struct ViewState {
  std::uint64_t order = 0;
  std::string target_id;
  std::string session_id;
  WebViewAttributes attributes;
  std::set<std::int64_t> main_contexts;
};

}  // namespace

struct ChromiumHost::Impl : std::enable_shared_from_this<ChromiumHost::Impl> {
  ChromiumOptions options;
  detail::BrowserProcess process;
  std::thread reader;

  std::mutex write_mutex;

  std::mutex pending_mutex;
  std::map<std::int64_t, std::function<void(const json&)>> pending;
  std::int64_t next_id = 1;
  bool connection_closed = false;

  // Touched only on the GUI thread (events are dispatched there).
  std::map<std::string, std::shared_ptr<ViewState>> views;
  std::uint64_t next_view_order = 0;

  ~Impl() = default;

  // Sends a command; `done` gets the response on the reader thread, or an
  // {"error": ...} object when the connection is gone.
  bool send(const std::string& method, json params, const std::string& session,
            std::function<void(const json&)> done) {
    std::int64_t id;
    {
      std::lock_guard lock(pending_mutex);
      if (connection_closed) return false;
      id = next_id++;
      if (done) pending.emplace(id, std::move(done));
    }
    json message = {{"id", id}, {"method", method}, {"params", std::move(params)}};
    if (!session.empty()) message["sessionId"] = session;
    std::string text = strict_json::dump(message);
    text.push_back('\0');
    std::lock_guard lock(write_mutex);
    if (!detail::write_all(process.fd, text)) {
      std::lock_guard pending_lock(pending_mutex);
      pending.erase(id);
      return false;
    }
    return true;
  }

  // Sends a command and waits for its response. Used only while building,
  // when the page is not running yet.
  std::variant<json, std::string> call(const std::string& method, json params, const std::string& session) {
    struct Slot {
      std::mutex mutex;
      std::condition_variable cv;
      bool done = false;
      json response;
    };
    auto slot = std::make_shared<Slot>();
    const bool sent = send(method, std::move(params), session, [slot](const json& response) {
      std::lock_guard lock(slot->mutex);
      slot->response = response;
      slot->done = true;
      slot->cv.notify_all();
    });
    if (!sent) return std::string("browser connection closed");
    std::unique_lock lock(slot->mutex);
    if (!slot->cv.wait_for(lock, std::chrono::milliseconds(options.command_timeout_ms), [&] { return slot->done; })) {
      return method + " timed out";
    }
    if (std::string error = error_text(slot->response); !error.empty()) return method + ": " + error;
    return slot->response.value("result", json::object());
  }

  // Sends without waiting; a protocol failure is logged under `operation`.
  bool send_logged(const std::string& method, json params, const std::string& session, std::string operation) {
    return send(method, std::move(params), session, logging(std::move(operation)));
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
  bool send_written(std::string& buffer, Write write, std::function<void(const json&)> done) {
    std::int64_t id;
    {
      std::lock_guard lock(pending_mutex);
      if (connection_closed) return false;
      id = next_id++;
      if (done) pending.emplace(id, std::move(done));
    }
    buffer.clear();
    write(buffer, id);
    buffer.push_back('\0');
    std::lock_guard lock(write_mutex);
    if (!detail::write_all(process.fd, buffer)) {
      std::lock_guard pending_lock(pending_mutex);
      pending.erase(id);
      return false;
    }
    return true;
  }

  void read_loop() {
    std::string buffer;
    char chunk[65536];
    for (;;) {
      const long n = detail::read_some(process.fd, chunk, sizeof chunk);
      if (n <= 0) break;
      buffer.append(chunk, static_cast<std::size_t>(n));
      std::size_t start = 0;
      for (std::size_t end; (end = buffer.find('\0', start)) != std::string::npos; start = end + 1) {
        handle_message(std::string_view(buffer).substr(start, end - start));
      }
      buffer.erase(0, start);
      if (buffer.size() > kMaxMessage) {
        veva_log::error(kLogTarget, "browser sent an oversized protocol message; closing the connection");
        break;
      }
    }
    std::map<std::int64_t, std::function<void(const json&)>> orphans;
    {
      std::lock_guard lock(pending_mutex);
      connection_closed = true;
      orphans.swap(pending);
    }
    const json closed = {{"error", {{"message", "browser connection closed"}}}};
    for (auto& [id, done] : orphans) done(closed);
  }

  void handle_message(std::string_view text) {
    auto parsed = strict_json::parse(text);
    if (!parsed || !parsed->is_object()) {
      veva_log::warn(kLogTarget, "unreadable DevTools message from the browser");
      return;
    }
    json message = std::move(*parsed);
    if (auto id = message.find("id"); id != message.end() && id->is_number_integer()) {
      std::function<void(const json&)> done;
      {
        std::lock_guard lock(pending_mutex);
        auto it = pending.find(id->get<std::int64_t>());
        if (it == pending.end()) return;
        done = std::move(it->second);
        pending.erase(it);
      }
      done(message);
      return;
    }
    if (!message.contains("method")) return;
    // Events belong to the views, which live on the GUI thread.
    std::weak_ptr<Impl> weak = weak_from_this();
    if (options.dispatcher) {
      options.dispatcher([weak, message = std::move(message)]() {
        if (auto self = weak.lock()) self->handle_event(message);
      });
    }
  }

  void handle_event(const json& message) {
    const std::string session = message.value("sessionId", std::string());
    auto found = views.find(session);
    if (found == views.end()) return;
    std::shared_ptr<ViewState> view = found->second;
    const std::string method = message.value("method", std::string());
    const json& params = message.contains("params") ? message["params"] : json::object();
    if (method == "Fetch.requestPaused") {
      handle_request(view, params);
    } else if (method == "Runtime.bindingCalled") {
      if (params.value("name", std::string()) != kBinding) return;
      const auto context = params.value("executionContextId", std::int64_t{-1});
      if (!view->main_contexts.count(context)) return;  // only the top document posts
      if (!view->attributes.page_message_handler) return;
      HttpRequest request;
      request.method = "POST";
      request.uri = "ipc://localhost/";
      request.body = params.value("payload", std::string());
      // The handler may destroy the view; it owns nothing we use afterwards.
      auto handler = view->attributes.page_message_handler;
      handler(std::move(request));
    } else if (method == "Runtime.executionContextCreated") {
      const json context = params.value("context", json::object());
      const json aux = context.value("auxData", json::object());
      if (aux.value("isDefault", false) && aux.value("frameId", std::string()) == view->target_id) {
        view->main_contexts.insert(context.value("id", std::int64_t{-1}));
      }
    } else if (method == "Runtime.executionContextDestroyed") {
      view->main_contexts.erase(params.value("executionContextId", std::int64_t{-1}));
    } else if (method == "Runtime.executionContextsCleared") {
      view->main_contexts.clear();
    } else if (method == "Runtime.consoleAPICalled" || method == "Runtime.exceptionThrown") {
      if (veva_log::enabled(veva_log::Level::Debug, kLogTarget)) {
        veva_log::debug(kLogTarget, fmt::format("page {}: {}", method, strict_json::dump(params)));
      }
    }
  }

  void handle_request(const std::shared_ptr<ViewState>& view, const json& params) {
    const std::string request_id = params.value("requestId", std::string());
    const json req = params.value("request", json::object());
    const std::string url = req.value("url", std::string());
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
      request.method = req.value("method", std::string("GET"));
      request.uri = url;
      const json headers = req.value("headers", json::object());
      for (const auto& [key, value] : headers.items()) {
        if (value.is_string()) request.headers.emplace_back(key, value.get<std::string>());
      }
      request.body = req.value("postData", std::string());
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
    if (!host_.lock()) return std::string("browser is gone");
    return std::nullopt;
  }
  HostResult evaluate(std::string_view expression) {
    auto host = host_.lock();
    if (!host) return std::string("browser is gone");
    const std::string& session = state_->session_id;
    const bool sent = host->send_written(
        message_,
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
    if (!sent) return std::string("browser connection closed");
    return std::nullopt;
  }

  HostResult send(const std::string& method, json params, const std::string& operation) {
    auto host = host_.lock();
    if (!host) return std::string("browser is gone");
    if (!host->send_logged(method, std::move(params), state_->session_id, operation)) {
      return std::string("browser connection closed");
    }
    return std::nullopt;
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
  impl->process = std::get<detail::BrowserProcess>(spawned);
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

ChromiumHost::~ChromiumHost() {
  impl_->send("Browser.close", json::object(), {}, nullptr);
  detail::reap_browser(impl_->process.pid, impl_->options.close_grace_ms);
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
  state->target_id = std::get<json>(created).value("targetId", std::string());
  auto attached = impl.call("Target.attachToTarget", {{"targetId", state->target_id}, {"flatten", true}}, {});
  if (auto* error = std::get_if<std::string>(&attached)) {
    impl.send("Target.closeTarget", {{"targetId", state->target_id}}, {}, nullptr);
    return *error;
  }
  state->session_id = std::get<json>(attached).value("sessionId", std::string());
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

  // With both a start address and inline HTML, the address wins.
  const std::string start = attributes.url ? page_address(*attributes.url)
                            : attributes.html ? "http://" + std::string(kInlineHtmlScheme) + ".localhost/"
                                              : std::string("about:blank");
  json navigate = {{"url", start}};
  state->attributes = std::move(attributes);
  // The view is known before events about it can arrive on the GUI thread.
  impl.views[session] = state;
  auto view = std::make_unique<ChromiumView>(impl_, state);

  for (auto& [method, params] : steps) {
    auto done = impl.call(method, std::move(params), session);
    if (auto* error = std::get_if<std::string>(&done)) return *error;  // the view's destructor closes the target
  }
  // Navigation answers only once the first request is served, which happens
  // on this (the GUI) thread: never wait for it here.
  if (!impl.send_logged("Page.navigate", navigate, session, "navigate")) return std::string("browser connection closed");
  return std::unique_ptr<NativeView>(std::move(view));
}

}  // namespace rir
