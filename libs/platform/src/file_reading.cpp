#include "file_reading.hpp"

#include <algorithm>
#include <atomic>

namespace platform {
namespace {

std::atomic<OpenObserver> read_open_observer{nullptr};

}  // namespace

void observe_read_opens(OpenObserver observer) noexcept { read_open_observer.store(observer); }

namespace detail {

void notify_read_open(const std::filesystem::path& path) noexcept {
  if (const OpenObserver observer = read_open_observer.load()) observer(path);
}

std::error_code read_chunks(std::intptr_t handle, ReadSome read_some, std::size_t size, const ReadControl& control,
                            std::vector<std::uint8_t>& out) {
  const std::size_t chunk = std::max<std::size_t>(control.chunk_bytes, 1);
  // Reserved, not resized: the pages are touched chunk by chunk as they are
  // read, not all at once before the first read.
  out.reserve(size);
  while (out.size() < size) {
    if (control.keep_going && !control.keep_going()) return std::make_error_code(std::errc::operation_canceled);
    const std::size_t done = out.size();
    out.resize(done + std::min(chunk, size - done));
    std::size_t got = 0;
    if (const std::error_code ec = read_some(handle, out.data() + done, out.size() - done, got)) return ec;
    out.resize(done + got);
    if (got == 0) break;
  }
  return {};
}

}  // namespace detail
}  // namespace platform
