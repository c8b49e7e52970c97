#pragma once

// The page command table: command names to handlers, the view that replies
// go to, and the readers of a call's named arguments. A GUI-thread object:
// registration, dispatch and argument reading all happen there.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "pellamy_run_loop/task.hpp"
#include "rir/webview.hpp"

namespace rir {

using Json = nlohmann::json;

// What a handler's task ends with: a result value or an error value.
struct CommandOutcome {
  bool ok = true;
  Json value;
  static CommandOutcome result(Json v) { return {true, std::move(v)}; }
  static CommandOutcome error(Json v) { return {false, std::move(v)}; }
};

// The task a handler returns: polled on the GUI thread until it yields its
// outcome. A task that has to wait arranges to be woken through the waker.
class CommandTask {
 public:
  virtual ~CommandTask() = default;
  virtual std::optional<CommandOutcome> poll(const pellamy_run_loop::Waker& waker) = 0;
};

// A task that is finished from the start.
std::unique_ptr<CommandTask> ready_task(CommandOutcome outcome);

struct CommandInvocation {
  std::string_view command;
  const Json& arguments;  // an object, or null when the page sent none
  WebView webview;
};

struct CommandArgument {
  std::string_view command;
  std::string_view key;
  const Json& arguments;
  WebView webview;
};

using CommandFunction = std::function<std::unique_ptr<CommandTask>(const CommandInvocation&)>;

class CommandHandler {
 public:
  CommandHandler(std::string name, CommandFunction function) : name_(std::move(name)), function_(std::move(function)) {}
  const std::string& name() const { return name_; }
  std::unique_ptr<CommandTask> call(const CommandInvocation& invocation) const { return function_(invocation); }

 private:
  std::string name_;
  CommandFunction function_;
};

class CommandRegistry {
 public:
  static std::shared_ptr<CommandRegistry> create() { return std::shared_ptr<CommandRegistry>(new CommandRegistry()); }

  // Makes `handler` answer to `name`, replacing an earlier one (a call already
  // running keeps the old handler until it finishes). Chainable.
  CommandRegistry& register_command(std::string name, CommandFunction handler);
  void attach_webview(WebView view);

  // Called each time the page starts a new document (its first load, a
  // reload, a navigation), in order with the page's command calls: whatever
  // was kept for the previous document (subscribed channels, say) belongs to
  // a page that is gone. Replaces an earlier handler.
  void set_document_start_handler(std::function<void()> handler);
  void document_started() const;

  std::shared_ptr<const CommandHandler> find(std::string_view name) const;
  std::optional<WebView> webview() const;
  std::size_t size() const;

 private:
  CommandRegistry() = default;

  // Read or write access to one field; a write during a read (or the other
  // way round) is a programming error that stops the process.
  class Cell {
   public:
    void begin_read() const;
    void end_read() const;
    void begin_write();
    void end_write();

   private:
    mutable int readers_ = 0;
    bool writing_ = false;
  };

  Cell table_cell_;
  std::unordered_map<std::string, std::shared_ptr<const CommandHandler>> table_;
  Cell slot_cell_;
  std::optional<WebView> slot_;
  Cell start_cell_;
  std::shared_ptr<const std::function<void()>> document_start_;
};

// A registry reference bound to the thread it was made on; using it anywhere
// else stops the process.
class ThreadBoundRegistry {
 public:
  explicit ThreadBoundRegistry(std::shared_ptr<CommandRegistry> registry)
      : registry_(std::move(registry)), thread_(std::this_thread::get_id()) {}
  CommandRegistry& get() const;

 private:
  std::shared_ptr<CommandRegistry> registry_;
  std::thread::id thread_;
};

// ---- Argument reading ----

// The error value of an argument reader (a JSON string for every reader here).
struct ArgumentError {
  Json value;
};

// "Missing argument '<key>' for command '<command>'"
ArgumentError missing_argument_error(const CommandArgument& argument);

template <class T>
struct ArgumentReader;

// Reads one argument: the typed value, or a JSON error value.
template <class T>
std::variant<T, ArgumentError> from_command_arg(CommandArgument argument) {
  return ArgumentReader<T>::read(std::move(argument));
}

namespace detail {
const Json* find_argument(const CommandArgument& argument);
ArgumentError deserialize_error(std::string_view key, std::string_view reason);
std::optional<std::string> read_u32(const Json& value, std::uint32_t& out);
std::optional<std::string> read_u64(const Json& value, std::uint64_t& out);
std::optional<std::string> read_f64(const Json& value, double& out);
std::optional<std::string> read_text(const Json& value, std::string& out);
std::optional<std::string> read_f64_list(const Json& value, std::vector<double>& out);
std::optional<std::string> read_bool(const Json& value, bool& out);
}  // namespace detail

// The shared reader for JSON-readable types: missing or unreadable arguments
// give the two error texts. Whole numbers are read strictly (no fractions,
// no negatives for unsigned, no out-of-range values).
template <class T>
std::variant<T, ArgumentError> get_command_arg(CommandArgument argument) {
  const Json* value = detail::find_argument(argument);
  if (!value) return missing_argument_error(argument);
  T out{};
  std::optional<std::string> failure;
  if constexpr (std::is_same_v<T, std::uint32_t>) {
    failure = detail::read_u32(*value, out);
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    failure = detail::read_u64(*value, out);
  } else if constexpr (std::is_same_v<T, double>) {
    failure = detail::read_f64(*value, out);
  } else if constexpr (std::is_same_v<T, bool>) {
    failure = detail::read_bool(*value, out);
  } else if constexpr (std::is_same_v<T, std::string>) {
    failure = detail::read_text(*value, out);
  } else if constexpr (std::is_same_v<T, std::vector<double>>) {
    failure = detail::read_f64_list(*value, out);
  } else if constexpr (std::is_same_v<T, Json>) {
    out = *value;
  } else {
    // Record types with their own from_json.
    try {
      out = value->get<T>();
    } catch (const std::exception& e) {
      failure = e.what();
    }
  }
  if (failure) return detail::deserialize_error(argument.key, *failure);
  return out;
}

template <class T>
struct ArgumentReader {
  static std::variant<T, ArgumentError> read(CommandArgument argument) {
    return get_command_arg<T>(std::move(argument));
  }
};

// ---- Command glue ----

// A typed command result: a value convertible to JSON, or an error text.
template <class T>
using CommandResult = std::variant<T, std::string>;

namespace detail {
template <class T>
CommandOutcome outcome_from(CommandResult<T>&& result) {
  if (auto* error = std::get_if<std::string>(&result)) return CommandOutcome::error(Json(std::move(*error)));
  try {
    return CommandOutcome::result(Json(std::move(std::get<T>(result))));
  } catch (const std::exception& e) {
    return CommandOutcome::error(Json(std::string("Failed to serialize result: ") + e.what()));
  }
}

template <class... Args, std::size_t... I, class F>
std::unique_ptr<CommandTask> call_typed(const CommandInvocation& inv, const std::array<std::string, sizeof...(Args)>& keys,
                                        F& f, std::index_sequence<I...>) {
  std::tuple<std::optional<Args>...> values;
  std::optional<Json> failure;
  // Reads in declaration order and stops at the first failure.
  auto read_one = [&](auto index_constant) {
    constexpr std::size_t index = decltype(index_constant)::value;
    if (failure) return;
    using T = std::tuple_element_t<index, std::tuple<Args...>>;
    auto read = from_command_arg<T>(CommandArgument{inv.command, keys[index], inv.arguments, inv.webview});
    if (auto* error = std::get_if<ArgumentError>(&read)) {
      // The page sees the error value's JSON text as the message.
      failure = Json(error->value.dump(-1, ' ', false, Json::error_handler_t::replace));
    } else {
      std::get<index>(values).emplace(std::move(std::get<T>(read)));
    }
  };
  (void)read_one;
  (read_one(std::integral_constant<std::size_t, I>{}), ...);
  if (failure) return ready_task(CommandOutcome::error(std::move(*failure)));
  return ready_task(outcome_from(f(std::move(*std::get<I>(values))...)));
}
}  // namespace detail

// Turns a typed function of named arguments into a handler:
//   command<std::uint32_t, double>({"parameterId", "value"},
//       [](std::uint32_t id, double v) -> CommandResult<Json> { ... })
template <class... Args, class F>
CommandFunction command(std::array<std::string, sizeof...(Args)> keys, F f) {
  return [keys = std::move(keys), f = std::move(f)](const CommandInvocation& inv) mutable {
    return detail::call_typed<Args...>(inv, keys, f, std::index_sequence_for<Args...>{});
  };
}

}  // namespace rir
