/*
 * Holds the command table and page hooks that the dispatcher reads, and the helpers that handlers
 * use to read their JSON arguments. Each piece of registry state sits behind its own Cell. A Cell
 * stops the process when a write overlaps a read or another write. Readers copy out a shared_ptr
 * or an optional under the read guard and release it before using the copy, so a handler may
 * replace registry state while it runs. The detail readers return no value on success and an error
 * text otherwise, which deserialize_error turns into an ArgumentError.
 */
#include "rir/command.hpp"

#include <cmath>

#include "strict_json/strict_json.hpp"

namespace rir {
namespace {

// A task that is already finished when it is created, for handlers whose result is known at call
// time; its first poll hands back the stored outcome.
class ReadyTask : public CommandTask {
 public:
  explicit ReadyTask(CommandOutcome outcome) : outcome_(std::move(outcome)) {}
  std::optional<CommandOutcome> poll(const pellamy_run_loop::Waker&) override { return std::move(outcome_); }

 private:
  CommandOutcome outcome_;
};

const char* type_name(const Json& value) { return value.type_name(); }

}  // namespace

std::unique_ptr<CommandTask> ready_task(CommandOutcome outcome) {
  return std::make_unique<ReadyTask>(std::move(outcome));
}

// Reads may nest and only count up. A read begun during a write stops the process: the Cell counts
// and checks, and it never waits.
void CommandRegistry::Cell::begin_read() const {
  if (writing_) detail::fatal("rir command registry read while it is being written");
  ++readers_;
}
void CommandRegistry::Cell::end_read() const { --readers_; }
void CommandRegistry::Cell::begin_write() {
  // A write is refused while any read is open or another write is underway, so any overlap ends
  // the process instead of corrupting state.
  if (writing_ || readers_ > 0) detail::fatal("rir command registry written while it is in use");
  writing_ = true;
}
void CommandRegistry::Cell::end_write() { writing_ = false; }

CommandRegistry& CommandRegistry::register_command(std::string name, CommandFunction handler) {
  // The handler is built before the write begins, so the table is held only for the assignment.
  // Registering an existing name replaces its handler, and a caller still holding the old one from
  // find keeps it alive.
  auto made = std::make_shared<const CommandHandler>(name, std::move(handler));
  table_cell_.begin_write();
  table_[std::move(name)] = std::move(made);
  table_cell_.end_write();
  return *this;
}

void CommandRegistry::attach_webview(WebView view) {
  slot_cell_.begin_write();
  slot_ = std::move(view);
  slot_cell_.end_write();
}

void CommandRegistry::set_document_start_handler(std::function<void()> handler) {
  // An empty function is stored as null, so document_started then does nothing.
  auto made = handler ? std::make_shared<const std::function<void()>>(std::move(handler)) : nullptr;
  start_cell_.begin_write();
  document_start_ = std::move(made);
  start_cell_.end_write();
}

void CommandRegistry::document_started() const {
  start_cell_.begin_read();
  // A copy: the handler may replace itself while it runs.
  std::shared_ptr<const std::function<void()>> handler = document_start_;
  // The read ends before the call, so the handler may call set_document_start_handler without its
  // begin_write finding an open read.
  start_cell_.end_read();
  if (handler) (*handler)();
}

// Returns null for an unknown name. The shared_ptr keeps a found handler alive even if the name is
// registered again while its call runs.
std::shared_ptr<const CommandHandler> CommandRegistry::find(std::string_view name) const {
  table_cell_.begin_read();
  std::shared_ptr<const CommandHandler> found;
  if (!table_.empty()) {
    if (auto it = table_.find(std::string(name)); it != table_.end()) found = it->second;
  }
  table_cell_.end_read();
  return found;
}

std::optional<WebView> CommandRegistry::webview() const {
  slot_cell_.begin_read();
  std::optional<WebView> copy = slot_;
  slot_cell_.end_read();
  return copy;
}

std::size_t CommandRegistry::size() const { return table_.size(); }

CommandRegistry& ThreadBoundRegistry::get() const {
  // Stops the process whenever the calling thread differs from the one recorded in thread_.
  if (std::this_thread::get_id() != thread_) detail::fatal("rir command registry used off the GUI thread");
  return *registry_;
}

// Example: key "path" of command "open" gives the text Missing argument 'path' for command 'open'.
ArgumentError missing_argument_error(const CommandArgument& argument) {
  return ArgumentError{Json("Missing argument '" + std::string(argument.key) + "' for command '" + std::string(argument.command) +
              "'")};
}

namespace detail {

// Null when the arguments are not a JSON object or lack the key; otherwise the pointer points into
// argument.arguments.
const Json* find_argument(const CommandArgument& argument) {
  if (!argument.arguments.is_object()) return nullptr;
  auto it = argument.arguments.find(std::string(argument.key));
  return it == argument.arguments.end() ? nullptr : &*it;
}

ArgumentError deserialize_error(std::string_view key, std::string_view reason) {
  return ArgumentError{Json("Failed to deserialize " + std::string(key) + ": " + std::string(reason))};
}

// Like the other readers, it returns nullopt and fills out on success, or returns an error text
// and leaves out unchanged; strict_json::as_u32 decides which values fit.
std::optional<std::string> read_u32(const Json& value, std::uint32_t& out) {
  if (auto v = strict_json::as_u32(value)) {
    out = *v;
    return std::nullopt;
  }
  return std::string("invalid value: ") + type_name(value) + ", expected u32";
}

std::optional<std::string> read_u64(const Json& value, std::uint64_t& out) {
  if (auto v = strict_json::as_u64(value)) {
    out = *v;
    return std::nullopt;
  }
  return std::string("invalid value: ") + type_name(value) + ", expected u64";
}

// Any JSON number is accepted, integers included.
std::optional<std::string> read_f64(const Json& value, double& out) {
  if (!value.is_number()) return std::string("invalid type: ") + type_name(value) + ", expected f64";
  out = value.get<double>();
  return std::nullopt;
}

std::optional<std::string> read_bool(const Json& value, bool& out) {
  if (!value.is_boolean()) return std::string("invalid type: ") + type_name(value) + ", expected a boolean";
  out = value.get<bool>();
  return std::nullopt;
}

std::optional<std::string> read_text(const Json& value, std::string& out) {
  if (!value.is_string()) return std::string("invalid type: ") + type_name(value) + ", expected a string";
  out = value.get<std::string>();
  return std::nullopt;
}

// On a bad element the text names that element's type, and out keeps the elements read before it.
std::optional<std::string> read_f64_list(const Json& value, std::vector<double>& out) {
  if (!value.is_array()) return std::string("invalid type: ") + type_name(value) + ", expected a sequence";
  out.clear();
  out.reserve(value.size());
  for (const Json& element : value) {
    if (!element.is_number()) return std::string("invalid type: ") + type_name(element) + ", expected f64";
    out.push_back(element.get<double>());
  }
  return std::nullopt;
}

}  // namespace detail
}  // namespace rir
