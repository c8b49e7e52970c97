#pragma once

// Page command messages: reading them, dispatching each to its handler as a
// GUI-thread task, and answering with a reply script paired by id.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pellamy_run_loop/task.hpp"
#include "rir/command.hpp"

namespace rir {

// What the page runtime posts, instead of a command call, as soon as a new
// document starts; answered by nothing.
inline constexpr std::string_view kDocumentStartMessage = R"({"rir":"document-start"})";
// A document-start notice's token (empty for a notice without one); nothing
// when `body` is no such notice. A token is 1 to 64 of [0-9a-z], so it can
// stand in script text as it is.
std::optional<std::string> document_start_token(std::string_view body);

struct InvokeRequest {
  std::string cmd;
  std::uint32_t callback = 0;
  std::uint32_t error = 0;
  Json inner;  // an object, or null when the message had none
};

// Reads one whole message, as an object {cmd, callback, error, inner?} or an
// array [cmd, callback, error, inner?]. Strict: duplicate members, nesting
// deeper than 127, non-integer or out-of-range ids, a non-object inner and
// trailing text are refused. The reason goes to `reason` when given.
std::optional<InvokeRequest> parse_invoke_request(std::string_view body, std::string* reason = nullptr);

// The dispatch task of one page message. The document-start notice is
// handled in the same queue, so it falls between the previous document's
// calls and the new one's.
std::unique_ptr<pellamy_run_loop::TaskBody> handle_invoke(std::string body, ThreadBoundRegistry registry);

// The page-message handler a registry is bound to: hands each message to the
// GUI run loop as one dispatch task, in arrival order.
void ipc_handler(const std::shared_ptr<CommandRegistry>& registry, std::string body);

}  // namespace rir
