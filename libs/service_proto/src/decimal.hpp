#pragma once

// Internal: plain decimal digits of an integer, appended without allocation
// beyond the output's own growth.

#include <charconv>
#include <string>

namespace service_proto::detail {

template <typename Integer>
void append_decimal(std::string& out, Integer value) {
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

}  // namespace service_proto::detail
