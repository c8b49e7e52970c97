#pragma once

#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/select.h>
#endif

#include <chrono>

namespace platform::testing {

// True when `handle` (a socket of either platform) has something to read, its
// end, or for a listener a connection waiting, within `timeout`. select is the
// one wait POSIX and Winsock spell alike; Windows ignores its first argument.
template <class Handle>
bool wait_readable(Handle handle, std::chrono::milliseconds timeout) {
  fd_set reads;
  FD_ZERO(&reads);
  FD_SET(handle, &reads);
  timeval tv{};
  tv.tv_sec = static_cast<long>(timeout.count() / 1000);
  tv.tv_usec = static_cast<long>(timeout.count() % 1000) * 1000;
  return ::select(static_cast<int>(handle) + 1, &reads, nullptr, nullptr, &tv) > 0;
}

}  // namespace platform::testing
