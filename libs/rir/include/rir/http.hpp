#pragma once

// Requests and responses exchanged between the webview host and the custom
// scheme handlers, and the one-shot responder a handler answers through.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rir {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;
  std::string uri;
  HeaderList headers;
  std::string body;

  // First header of that name, compared without regard to ASCII case.
  std::optional<std::string_view> header(std::string_view name) const;
  // The URI's path: after the authority, before any query or fragment.
  std::string_view path() const;
};

struct HttpResponse {
  int status = 200;
  HeaderList headers;
  std::string body;
};

// Answers one request exactly once. Later calls, and copies used after the
// first answer, do nothing; a responder released unanswered answers nothing.
class Responder {
 public:
  using Sink = std::function<void(HttpResponse)>;
  Responder() = default;
  explicit Responder(Sink sink) : state_(std::make_shared<State>(State{std::move(sink)})) {}

  void respond(HttpResponse response) const {
    if (!state_ || !state_->sink) return;
    Sink sink = std::move(state_->sink);
    state_->sink = nullptr;
    sink(std::move(response));
  }
  bool answered() const { return !state_ || !state_->sink; }

 private:
  struct State {
    Sink sink;
  };
  std::shared_ptr<State> state_;
};

using SchemeHandler = std::function<void(const HttpRequest&, Responder)>;
// The page-message handler: the request's body is the message text.
using PageMessageHandler = std::function<void(HttpRequest)>;

}  // namespace rir
