// The room protocol reader, as the service and the room client apply it to
// one line. Properties, for both message families: a line that reads writes
// back to text that reads to the same message, and writing that message
// again gives the same text; reading a line once for both families agrees
// with reading it for each; and an ability's arguments or result, kept as
// the text written while reading, is the text its tree gives.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "service_proto/coding.hpp"

namespace sp = service_proto;

namespace {

// parse -> write -> parse gives the same message, and writing it again the same text.
template <class Parse, class Write>
void check_round_trip(std::string_view line, Parse parse, Write write) {
  const auto message = parse(line);
  if (!message) return;
  const std::string text = write(*message);
  const auto again = parse(text);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *message);
  FUZZ_CHECK(write(*again) == text);
}

void check_value_text(const sp::JsonText& value) { FUZZ_CHECK(sp::JsonText(value.value()) == value); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  check_round_trip(line, sp::parse_request, sp::write_request);
  check_round_trip(line, sp::parse_response, sp::write_response);

  const auto request = sp::parse_request(line);
  const auto response = sp::parse_response(line);
  const auto as_request = sp::parse_message(line, sp::Family::Request);
  FUZZ_CHECK(as_request.has_value() == (request || response));
  if (request) FUZZ_CHECK(std::get<sp::Request>(*as_request) == *request);
  else if (response) FUZZ_CHECK(std::get<sp::Response>(*as_request) == *response);
  if (request)
    if (const auto* invoke = std::get_if<sp::request::Invoke>(&*request)) check_value_text(invoke->args);
  if (response)
    if (const auto* invoked = std::get_if<sp::response::Invoked>(&*response)) check_value_text(invoked->result);
  return 0;
}
