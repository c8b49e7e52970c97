/*
 * Splits an address at its last colon into a host and a port, removing brackets from an IPv6 host.
 */
#include "socket_address.hpp"

namespace platform::detail {

bool split_address(std::string_view address, std::string& host, std::string& port) {
  const auto colon = address.rfind(':');
  // "host:" with an empty port fails, while an empty host is accepted.
  if (colon == std::string_view::npos || colon + 1 >= address.size()) return false;
  std::string_view h = address.substr(0, colon);
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  host.assign(h);
  port.assign(address.substr(colon + 1));
  return true;
}

}  // namespace platform::detail
