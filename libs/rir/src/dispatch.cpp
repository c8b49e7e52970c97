/*
 * Turns a message posted by the page into work on the GUI thread and an answer script sent back to
 * the page. ipc_handler schedules a factory on the GUI thread that builds an InvokeTask. The
 * task's first poll either handles a document-start notice, or parses the body with
 * parse_invoke_request, looks the command up in the registry and starts the handler's CommandTask.
 * Later polls drive that task until it yields an outcome, which reply renders with
 * result_reply_script or error_reply_script and evaluates in the view bound to the sending
 * document. Messages that are neither get no answer.
 */
#include "rir/dispatch.hpp"

#include <fmt/format.h>

#include "pellamy_run_loop/run_loop.hpp"
#include "rir/script_text.hpp"
#include "strict_json/strict_json.hpp"
#include "veva_log/log.hpp"

namespace rir {

// The bare start message yields an empty token. The tokenised form yields its token only when it
// is 1 to 64 characters of digits and lowercase letters. Example:
// {"rir":"document-start","token":"ab12"} gives ab12, while an uppercase letter or an empty token
// gives nullopt.
std::optional<std::string> document_start_token(std::string_view body) {
  if (body == kDocumentStartMessage) return std::string();
  static constexpr std::string_view kPrefix = R"({"rir":"document-start","token":")";
  static constexpr std::string_view kSuffix = R"("})";
  if (!body.starts_with(kPrefix) || !body.ends_with(kSuffix)) return std::nullopt;
  const std::string_view token = body.substr(kPrefix.size(), body.size() - kPrefix.size() - kSuffix.size());
  if (token.empty() || token.size() > 64) return std::nullopt;
  for (const char c : token) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) return std::nullopt;
  }
  return std::string(token);
}

namespace {

constexpr std::string_view kLogTarget = "rir::command";

bool read_id(const Json& value, std::uint32_t& out) {
  // Whole numbers only: 1.0 is refused like 1.5.
  if (!value.is_number_integer()) return false;
  auto v = strict_json::as_u32(value);
  if (!v) return false;
  out = *v;
  return true;
}

// Records why parsing failed when the caller asked for a reason, and yields the empty result so
// each check can return it directly.
std::optional<InvokeRequest> fail(std::string* reason, std::string text) {
  if (reason) *reason = std::move(text);
  return std::nullopt;
}

class InvokeTask : public pellamy_run_loop::TaskBody {
 public:
  InvokeTask(std::string body, ThreadBoundRegistry registry) : body_(std::move(body)), registry_(std::move(registry)) {}

  // Returns Ready without a reply when start has nothing to answer. Otherwise it replies only once
  // the handler's task, if any, has produced its outcome, so a Pending poll sends nothing.
  pellamy_run_loop::Poll poll(const pellamy_run_loop::Waker& waker) override {
    CommandRegistry& registry = registry_.get();  // stops the process off the GUI thread
    // started_ keeps start from running again on the polls that follow a Pending.
    if (!started_) {
      started_ = true;
      if (!start(registry)) return pellamy_run_loop::Poll::Ready;
    }
    if (task_) {
      std::optional<CommandOutcome> done = task_->poll(waker);
      if (!done) return pellamy_run_loop::Poll::Pending;
      // The handler's task goes before the handler it may refer to.
      task_.reset();
      handler_.reset();
      invocation_.reset();
      outcome_ = std::move(*done);
    }
    reply(registry);
    return pellamy_run_loop::Poll::Ready;
  }

 private:
  // Reads the message and starts the handler; false when there is nothing
  // to answer.
  bool start(CommandRegistry& registry) {
    // A document-start notice passes its token to the view and runs the registry's hook. It is not
    // a command, so no reply goes back.
    if (std::optional<std::string> token = document_start_token(body_)) {
      if (std::optional<WebView> view = registry.webview()) view->document_started(std::move(*token));
      registry.document_started();
      return false;
    }
    std::string reason;
    auto request = parse_invoke_request(body_, &reason);
    if (!request) {
      veva_log::warn(kLogTarget, fmt::format("rir dropped a page message of {} bytes that is not a command call: {}",
                                             body_.size(), reason));
      return false;
    }
    request_ = std::move(*request);
    // The raw body is not needed once it is parsed, so its memory is released while the task may
    // stay pending.
    body_.clear();
    body_.shrink_to_fit();

    std::shared_ptr<const CommandHandler> handler = registry.find(request_.cmd);
    std::optional<WebView> view = registry.webview();
    // With no live view the error is still answered, but view_ stays empty, so reply falls back to
    // the registry's view.
    if (!view || !view->is_alive()) {
      outcome_ = CommandOutcome::error(Json("WebView no longer exists"));
      return true;
    }
    if (!handler) {
      // Bound here too, so the not-found error reaches the document that asked.
      view_ = view->for_current_document();
      outcome_ = CommandOutcome::error(Json("Command not found: " + request_.cmd));
      return true;
    }
    // Everything this call makes for the page (its reply, channels read from
    // its arguments) is bound to the document that sent it.
    view_ = view->for_current_document();
    handler_ = std::move(handler);
    // invocation_ lives in the task, so the reference the handler receives stays valid until the
    // outcome arrives.
    invocation_.emplace(CommandInvocation{request_.cmd, request_.inner, *view_});
    task_ = handler_->call(*invocation_);
    // A handler that returns no task is answered with a generic error, and what it was given is
    // dropped at once.
    if (!task_) {
      handler_.reset();
      invocation_.reset();
      outcome_ = CommandOutcome::error(Json("Unknown error"));
    }
    return true;
  }

  void reply(CommandRegistry& registry) {
    std::optional<WebView> view = view_ ? view_ : registry.webview();
    if (!view) return;
    // Example: success with callback 7 and value {"a":1} evaluates
    // window.__RIR_INTERNALS__.invoke[7]({"a":1}); a failure calls the error id's function with
    // new Error(value).
    std::string script = outcome_.ok ? result_reply_script(request_.callback, script_json(outcome_.value))
                                     : error_reply_script(request_.error, script_json(outcome_.value));
    // A view that is gone fails silently here; a live one logs its own failures.
    (void)view->evaluate_script(std::move(script));
  }

  std::string body_;
  ThreadBoundRegistry registry_;
  bool started_ = false;
  InvokeRequest request_;
  std::optional<WebView> view_;
  std::shared_ptr<const CommandHandler> handler_;
  std::optional<CommandInvocation> invocation_;
  std::unique_ptr<CommandTask> task_;
  CommandOutcome outcome_;
};

}  // namespace

// Accepts an object with keys cmd, callback, error and an optional inner, ignoring other keys, or
// an array of 3 or 4 elements in that order. Example: ["greet",1,2] gives cmd greet, callback 1,
// error 2 and a null inner, while ["greet","1",2] fails because the callback is a string.
std::optional<InvokeRequest> parse_invoke_request(std::string_view body, std::string* reason) {
  std::string error;
  auto parsed = strict_json::parse(body, &error);
  if (!parsed) return fail(reason, error);
  const Json& message = *parsed;
  InvokeRequest request;
  const Json* cmd = nullptr;
  const Json* callback = nullptr;
  const Json* error_id = nullptr;
  const Json* inner = nullptr;
  if (message.is_object()) {
    auto find = [&](const char* key) -> const Json* {
      auto it = message.find(key);
      return it == message.end() ? nullptr : &*it;
    };
    cmd = find("cmd");
    callback = find("callback");
    error_id = find("error");
    inner = find("inner");
  } else if (message.is_array()) {
    if (message.size() != 3 && message.size() != 4) return fail(reason, "an array message needs 3 or 4 elements");
    cmd = &message[0];
    callback = &message[1];
    error_id = &message[2];
    if (message.size() == 4) inner = &message[3];
  } else {
    return fail(reason, "a message is an object or an array");
  }
  if (!cmd || !callback || !error_id) return fail(reason, "missing cmd, callback or error");
  if (!cmd->is_string()) return fail(reason, "cmd is not a string");
  if (!read_id(*callback, request.callback)) return fail(reason, "callback is not an unsigned 32-bit integer");
  if (!read_id(*error_id, request.error)) return fail(reason, "error is not an unsigned 32-bit integer");
  // inner may be absent, in which case it becomes JSON null; when present, only an object is
  // accepted.
  if (inner && !inner->is_object()) return fail(reason, "inner is not an object");
  request.cmd = cmd->get<std::string>();
  request.inner = inner ? *inner : Json(nullptr);
  return request;
}

std::unique_ptr<pellamy_run_loop::TaskBody> handle_invoke(std::string body, ThreadBoundRegistry registry) {
  return std::make_unique<InvokeTask>(std::move(body), std::move(registry));
}

// Only wraps and schedules the body. All parsing and handler work happens later, inside the task
// on the GUI thread.
void ipc_handler(const std::shared_ptr<CommandRegistry>& registry, std::string body) {
  ThreadBoundRegistry bound(registry);
  // Refused when the loop is gone: the message is dropped with its promise.
  (void)pellamy_run_loop::spawn_on_gui_thread(
      [body = std::move(body), bound = std::move(bound)]() mutable { return handle_invoke(std::move(body), std::move(bound)); });
}

}  // namespace rir
