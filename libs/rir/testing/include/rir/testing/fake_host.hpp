#pragma once

// A webview host for unit tests: it records what the bridge asks of the view
// and lets a test inject page messages and scheme requests.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rir/webview_host.hpp"

namespace rir {

struct FakeViewState {
  WebViewAttributes attributes;
  ParentWindow parent = 0;
  bool alive = true;
  // Every script the page ran, one entry per script, and how many scripts
  // each native evaluation carried.
  std::vector<std::string> scripts;
  std::vector<std::size_t> evaluations;
  // The document token of each joined evaluation (empty: unguarded).
  std::vector<std::string> document_tokens;
  std::vector<Rect> bounds;
  std::vector<bool> visibility;
  int focus_requests = 0;
  // When set, the next native call fails with this text.
  std::optional<std::string> fail_next;
  // When set, the view has lost its browser for good: it is no longer
  // connected and every native call fails with this text.
  std::optional<std::string> lost;
  // When set, this view's page alone was given up (its browser stays): the
  // view is no longer connected and every native call fails with this text.
  std::optional<std::string> page_gone;
  // While set, the page answers no evaluation: each one it gets from then on
  // stays unanswered until answer_scripts().
  bool holding_answers = false;
  std::size_t unanswered = 0;
  void answer_scripts() { unanswered = 0; }

  // Delivers a page message as the page would post it (ignored once the view
  // is gone or when no handler is installed).
  void post_message(std::string body);
  // What the page runtime posts at the start of every document (a load, a
  // reload): the document-start notice.
  void start_document(const std::string& token = {});
  // Sends a request to a custom scheme; the answer, if one came synchronously.
  std::optional<HttpResponse> request(const std::string& scheme, const std::string& method, const std::string& uri,
                                      HeaderList headers = {});
};

class FakeWebViewHost : public WebViewHost {
 public:
  std::variant<std::unique_ptr<NativeView>, std::string> build(WebViewAttributes attributes,
                                                               ParentWindow parent) override;

  std::vector<std::shared_ptr<FakeViewState>> views;
  // When set, building fails with this text.
  std::optional<std::string> fail_build;
};

}  // namespace rir
