#pragma once

// Linux's count of a TCP connection's bytes, apart from Asio: its struct
// tcp_info comes from <linux/tcp.h>, which cannot stand beside the C
// library's <netinet/tcp.h> that Asio includes.

#include <cstdint>
#include <optional>

namespace ostrel_service {

// The bytes the peer has acknowledged on the TCP socket `fd` (TCP_INFO's
// tcpi_bytes_acked); nothing when the system does not say.
std::optional<std::uint64_t> tcp_bytes_acked(int fd) noexcept;

}  // namespace ostrel_service
