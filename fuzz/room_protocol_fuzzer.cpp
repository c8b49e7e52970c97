// The room protocol reader, as the service and the room client apply it to
// one line. Property, for both message families: a line that reads writes
// back to text that reads to the same message, and writing that message
// again gives the same text.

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  check_round_trip(line, sp::parse_request, sp::write_request);
  check_round_trip(line, sp::parse_response, sp::write_response);
  return 0;
}
