/*
 * A fake web view host for unit tests that needs no browser. FakeWebViewHost::build either fails
 * as asked or creates a FakeViewState, which it shares between its views list and a
 * FakeNativeView, so a test can still inspect and steer the view after the NativeView has gone to
 * the code under test. Each view operation first calls take_failure, so a lost browser or a gone
 * page fails every call while fail_next fails just one; otherwise the operation records its
 * argument in the state. post_message, start_document and request drive the view from the page's
 * side by calling the handlers held in the view's attributes.
 */
#include "rir/testing/fake_host.hpp"

#include "rir/dispatch.hpp"

namespace rir {
namespace {

class FakeNativeView : public NativeView {
 public:
  explicit FakeNativeView(std::shared_ptr<FakeViewState> state) : state_(std::move(state)) {}
  // Clearing alive makes post_message and request do nothing from now on, even though the test
  // still holds the state.
  ~FakeNativeView() override {
    state_->alive = false;
    // The view's handlers go with it, as they do in a real host.
    state_->attributes = WebViewAttributes{};
  }

  HostResult set_bounds(const Rect& rect) override {
    if (auto failure = take_failure()) return failure;
    state_->bounds.push_back(rect);
    return std::nullopt;
  }
  HostResult set_visible(bool visible) override {
    if (auto failure = take_failure()) return failure;
    state_->visibility.push_back(visible);
    return std::nullopt;
  }
  HostResult focus_parent() override {
    if (auto failure = take_failure()) return failure;
    ++state_->focus_requests;
    return std::nullopt;
  }
  HostResult evaluate_script(const std::string& script) override {
    if (auto failure = take_failure()) return failure;
    state_->scripts.push_back(script);
    state_->evaluations.push_back(1);
    // With holding_answers set, each call counts as one unanswered evaluation, which
    // awaiting_script reports until a test lowers the count.
    if (state_->holding_answers) ++state_->unanswered;
    return std::nullopt;
  }
  // Recorded script by script, each as it would be evaluated alone; what the
  // joined text does in a page is the node tests' business.
  HostResult evaluate_scripts(const std::vector<PageScript>& scripts, std::string_view document_token) override {
    if (auto failure = take_failure()) return failure;
    for (const auto& script : scripts) state_->scripts.push_back(script.standalone());
    state_->document_tokens.emplace_back(document_token);
    // A batch is recorded as one evaluation of scripts.size() scripts, and it adds only one
    // unanswered answer however many scripts it holds.
    state_->evaluations.push_back(scripts.size());
    if (state_->holding_answers) ++state_->unanswered;
    return std::nullopt;
  }

 private:
  bool connected() const override { return !state_->lost && !state_->page_gone; }
  bool browser_connected() const override { return !state_->lost; }
  bool awaiting_script() const override { return state_->unanswered > 0; }

  // lost takes precedence over page_gone, and both stay set across calls; fail_next is moved out
  // and reset, so only the one call that takes it fails.
  HostResult take_failure() {
    if (state_->lost) return state_->lost;
    if (state_->page_gone) return state_->page_gone;
    HostResult failure = std::move(state_->fail_next);
    state_->fail_next.reset();
    return failure;
  }
  std::shared_ptr<FakeViewState> state_;
};

}  // namespace

void FakeViewState::post_message(std::string body) {
  if (!alive || !attributes.page_message_handler) return;
  HttpRequest request;
  request.method = "POST";
  request.uri = "ipc://localhost/";
  request.body = std::move(body);
  attributes.page_message_handler(std::move(request));
}

void FakeViewState::start_document(const std::string& token) {
  // With an empty token the fixed start message is sent; otherwise the token is spliced in
  // unescaped, so token abc gives {"rir":"document-start","token":"abc"}.
  post_message(token.empty() ? std::string(kDocumentStartMessage)
                             : R"({"rir":"document-start","token":")" + token + R"("})");
}

std::optional<HttpResponse> FakeViewState::request(const std::string& scheme, const std::string& method,
                                                   const std::string& uri, HeaderList headers) {
  if (!alive) return std::nullopt;
  for (auto& [name, handler] : attributes.schemes) {
    if (name != scheme) continue;
    // The answer is read as soon as handler returns, so only a handler that responds before
    // returning yields a value; otherwise the result is nullopt. Only the first scheme whose name
    // matches is tried.
    auto answer = std::make_shared<std::optional<HttpResponse>>();
    HttpRequest req{method, uri, std::move(headers), {}};
    handler(req, Responder([answer](HttpResponse r) { *answer = std::move(r); }));
    return *answer;
  }
  return std::nullopt;
}

std::variant<std::unique_ptr<NativeView>, std::string> FakeWebViewHost::build(WebViewAttributes attributes,
                                                                              ParentWindow parent) {
  // An error carried in the attributes is checked before fail_build, and neither failure adds
  // anything to views.
  if (attributes.error) return *attributes.error;
  if (fail_build) return *fail_build;
  auto state = std::make_shared<FakeViewState>();
  state->attributes = std::move(attributes);
  state->parent = parent;
  views.push_back(state);
  return std::unique_ptr<NativeView>(std::make_unique<FakeNativeView>(state));
}

}  // namespace rir
