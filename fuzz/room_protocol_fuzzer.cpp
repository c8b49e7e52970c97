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

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);

  if (const auto request = sp::parse_request(line)) {
    const std::string text = sp::write_request(*request);
    const auto again = sp::parse_request(text);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*again == *request);
    FUZZ_CHECK(sp::write_request(*again) == text);
  }
  if (const auto response = sp::parse_response(line)) {
    const std::string text = sp::write_response(*response);
    const auto again = sp::parse_response(text);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*again == *response);
    FUZZ_CHECK(sp::write_response(*again) == text);
  }
  return 0;
}
