// The page commands' argument readers, fed the arguments of any page message
// that reads: the typed readers every command is built from, the log entry
// and channel readers, and the window commands' own request readers.
// Properties: a value that reads is the value the page sent (same number,
// same text, whole numbers in range, finite floats); a refusal is a JSON
// string that can be written into the reply script.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fuzz_check.hpp"
#include "pellamy_run_loop/posix.hpp"
#include "pellamy_run_loop/run_loop.hpp"
#include "rir/builder.hpp"
#include "rir/channel.hpp"
#include "rir/testing/fake_host.hpp"
#include "rir/command.hpp"
#include "rir/dispatch.hpp"
#include "strict_json/strict_json.hpp"
#include "tarrow_plugin/editor/frontend_commands.hpp"
#include "veva_rir_gui/resize_commands.hpp"

namespace {

using rir::Json;

// One GUI thread with a view on the fake webview host, made once: readers
// take the call's view (a channel keeps it to send on), and whatever they
// post is run after each input.
struct Gui {
  std::shared_ptr<pellamy_run_loop::RunLoop> loop;
  std::optional<rir::WebViewOwner> owner;

  Gui() {
    auto made = pellamy_run_loop::RunLoop::init();
    FUZZ_CHECK(made.has_value());
    loop = *made;
    auto built = rir::WebViewBuilder(rir::WebContext{std::make_shared<rir::FakeWebViewHost>(), "/tmp/quillon-fuzz"})
                     .with_html("<p>fuzz</p>")
                     .build(1);
    FUZZ_CHECK(std::holds_alternative<rir::WebViewOwner>(built));
    owner.emplace(std::get<rir::WebViewOwner>(std::move(built)));
  }
  rir::WebView view() const { return owner->handle(); }
  void pump() const {
    for (int i = 0; i < 50 && pellamy_run_loop::posix::pump(*loop->platform(), 0) > 0; ++i) {
    }
  }
};

Gui& gui() {
  static Gui instance;
  return instance;
}

template <class T>
const T* read(const Json& arguments, std::string_view key, std::optional<std::variant<T, rir::ArgumentError>>& slot) {
  slot.emplace(rir::from_command_arg<T>(rir::CommandArgument{"fuzz", key, arguments, gui().view()}));
  if (const auto* error = std::get_if<rir::ArgumentError>(&*slot)) {
    FUZZ_CHECK(error->value.is_string());
    (void)strict_json::dump(error->value);
    return nullptr;
  }
  return &std::get<T>(*slot);
}

void check_key(const Json& arguments, std::string_view key) {
  const Json* sent = arguments.is_object() && arguments.contains(std::string(key)) ? &arguments[std::string(key)] : nullptr;

  std::optional<std::variant<std::uint32_t, rir::ArgumentError>> u32;
  if (const auto* v = read(arguments, key, u32)) FUZZ_CHECK(sent && sent->is_number_integer() && *sent == *v);
  std::optional<std::variant<std::uint64_t, rir::ArgumentError>> u64;
  if (const auto* v = read(arguments, key, u64)) FUZZ_CHECK(sent && sent->is_number_integer() && *sent == *v);
  std::optional<std::variant<double, rir::ArgumentError>> f64;
  if (const auto* v = read(arguments, key, f64)) FUZZ_CHECK(sent && sent->is_number() && std::isfinite(*v));
  std::optional<std::variant<bool, rir::ArgumentError>> flag;
  if (const auto* v = read(arguments, key, flag)) FUZZ_CHECK(sent && sent->is_boolean() && *sent == *v);
  std::optional<std::variant<std::string, rir::ArgumentError>> text;
  if (const auto* v = read(arguments, key, text)) FUZZ_CHECK(sent && sent->is_string() && *sent == *v);
  std::optional<std::variant<std::vector<double>, rir::ArgumentError>> list;
  if (const auto* v = read(arguments, key, list)) {
    FUZZ_CHECK(sent && sent->is_array() && sent->size() == v->size());
    for (double x : *v) FUZZ_CHECK(std::isfinite(x));
  }
  std::optional<std::variant<Json, rir::ArgumentError>> any;
  if (const auto* v = read(arguments, key, any)) FUZZ_CHECK(sent && *sent == *v);
  std::optional<std::variant<tarrow_plugin::FrontendLogEntry, rir::ArgumentError>> entry;
  if (const auto* v = read(arguments, key, entry)) {
    FUZZ_CHECK(sent != nullptr);
    FUZZ_CHECK(static_cast<int>(v->level) >= 0 && static_cast<int>(v->level) <= 3);
  }
  std::optional<std::variant<rir::Channel, rir::ArgumentError>> channel;
  if (read(arguments, key, channel)) FUZZ_CHECK(sent && sent->is_string() && sent->get<std::string>().starts_with("__CHANNEL__:"));
}

// The keys the page's commands read, whatever the message holds.
constexpr std::string_view kKnownKeys[] = {"parameterId", "value", "values", "text", "state", "entry",
                                           "channel",     "subscriptionId", "width", "height", "dragId",
                                           "cursorIntent", "reason"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto request = rir::parse_invoke_request(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!request) return 0;
  const Json& arguments = request->inner;
  for (std::string_view key : kKnownKeys) check_key(arguments, key);
  if (arguments.is_object()) {
    std::size_t n = 0;
    for (const auto& member : arguments.items()) {
      if (++n > 8) break;
      check_key(arguments, member.key());
    }
  }

  // The window commands that read their own requests; none of them reaches a
  // host or a view here (the host resize request is left out: it needs one).
  auto registry = rir::CommandRegistry::create();
  veva_rir_gui::register_resize_commands(*registry, veva_rir_gui::GuiSizeHandles{});
  veva_rir_gui::register_cursor_command(*registry);
  for (const char* name : {"begin_gui_resize_drag", "end_gui_resize_drag", "apply_native_cursor"}) {
    const auto handler = registry->find(name);
    FUZZ_CHECK(handler != nullptr);
    const auto task = handler->call(rir::CommandInvocation{name, arguments, gui().view()});
    FUZZ_CHECK(task != nullptr);
  }
  gui().pump();
  return 0;
}
