// The page-message reader (command invocations sent by the page script).
// Property: a message that reads writes back, in the object form, to text
// that reads to the same command, ids and arguments.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "rir/dispatch.hpp"
#include "strict_json/strict_json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto request = rir::parse_invoke_request(body);
  if (!request) return 0;
  FUZZ_CHECK(request->inner.is_null() || request->inner.is_object());

  nlohmann::json message = {{"cmd", request->cmd}, {"callback", request->callback}, {"error", request->error}};
  if (!request->inner.is_null()) message["inner"] = request->inner;
  const std::string text = strict_json::dump(message);
  const auto again = rir::parse_invoke_request(text);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->cmd == request->cmd);
  FUZZ_CHECK(again->callback == request->callback && again->error == request->error);
  FUZZ_CHECK(again->inner == request->inner);
  FUZZ_CHECK(strict_json::dump(again->inner) == strict_json::dump(request->inner));
  return 0;
}
