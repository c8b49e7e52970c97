#pragma once

// What the bridge needs of a native webview, and nothing more: a web context
// on a data folder, a start address or inline HTML, custom schemes answered
// through a responder, a page-message handler, document-creation scripts,
// and on the built view bounds, visibility, parent focus and script
// evaluation without waiting. Back ends: `fake` (tests) and `chromium`.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "rir/http.hpp"
#include "rir/script_text.hpp"

namespace rir {

enum class Unit { Physical, Logical };

struct Position {
  Unit unit = Unit::Physical;
  double x = 0;
  double y = 0;
};

struct Size {
  Unit unit = Unit::Physical;
  double width = 0;
  double height = 0;
};

struct Rect {
  Position position;
  Size size;
};

// The host's editor window, as the platform names it (an HWND on Windows).
using ParentWindow = std::uintptr_t;

// Success, or the host's error text.
using HostResult = std::optional<std::string>;

struct DocumentScript {
  std::string source;
  bool main_frame_only = true;
};

class WebViewHost;

// A web context: a back end bound to one user data folder.
struct WebContext {
  std::shared_ptr<WebViewHost> host;
  std::string data_folder;
};

struct WebViewAttributes {
  std::optional<std::string> url;
  HeaderList url_headers;
  std::optional<std::string> html;
  // In registration order.
  std::vector<std::pair<std::string, SchemeHandler>> schemes;
  PageMessageHandler page_message_handler;
  std::vector<DocumentScript> document_scripts;
  std::optional<Rect> bounds;
  bool visible = true;
  bool devtools = false;
  // A configuration error recorded while the attributes were assembled (a
  // scheme registered twice); building fails with it.
  std::optional<std::string> error;

  // Registers a custom scheme; a name already held records an error instead.
  void add_scheme(std::string name, SchemeHandler handler);
};

// A built native view. Only ever touched on the thread that built it.
class NativeView {
 public:
  virtual ~NativeView() = default;
  virtual HostResult set_bounds(const Rect& rect) = 0;
  virtual HostResult set_visible(bool visible) = 0;
  virtual HostResult focus_parent() = 0;
  virtual HostResult evaluate_script(const std::string& script) = 0;
  // Several scripts in one evaluation, in order, each run as if evaluated
  // alone: an exception in one does not stop the next. The default joins
  // them into one text for evaluate_script.
  // Scripts marked bound run only in the document named `document_token`
  // (none when empty).
  virtual HostResult evaluate_scripts(const std::vector<PageScript>& scripts, std::string_view document_token);
  // False once the view can never reach its page again (the browser behind
  // it has gone, or its page alone was given up); every call then fails.
  virtual bool connected() const { return true; }
  // False once the browser behind the view has gone; a page given up alone
  // leaves it true.
  virtual bool browser_connected() const { return connected(); }
  // True while the page has not answered a script sent to it: whoever sends
  // on a schedule waits for the page instead of queueing behind it.
  virtual bool awaiting_script() const { return false; }
};

class WebViewHost {
 public:
  virtual ~WebViewHost() = default;
  // Builds a view as a child of `parent` from the attributes, which pass to
  // the view with all their handlers. Handlers are called on the thread that
  // builds the view.
  virtual std::variant<std::unique_ptr<NativeView>, std::string> build(WebViewAttributes attributes,
                                                                       ParentWindow parent) = 0;
};

}  // namespace rir
