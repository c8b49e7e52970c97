#pragma once

#include <string>
#include <string_view>

namespace platform::detail {

// Splits "host:port" / "[v6]:port" at the last colon; false when there is no
// port. The host keeps no brackets; nothing is resolved here.
bool split_address(std::string_view address, std::string& host, std::string& port);

}  // namespace platform::detail
