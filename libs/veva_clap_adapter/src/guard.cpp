#include "veva_clap_adapter/guard.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "veva_log/rt.hpp"

namespace veva_clap_adapter {

void report_panic(std::optional<std::string_view> text) noexcept {
  static constexpr std::string_view kPrefix = "panic in CLAP callback";
  // Built on the stack: the guard may run on the audio thread. The ring cuts
  // the message to its record size on a character boundary.
  std::array<char, 512> buffer{};
  std::size_t length = kPrefix.size();
  std::memcpy(buffer.data(), kPrefix.data(), kPrefix.size());
  if (text && !text->empty()) {
    buffer[length++] = ':';
    buffer[length++] = ' ';
    const std::size_t n = std::min(text->size(), buffer.size() - length);
    std::memcpy(buffer.data() + length, text->data(), n);
    length += n;
  }
  veva_log::rt::rt_log_push(veva_log::Level::Error, "veva_clap_adapter::abi::ffi",
                            std::string_view(buffer.data(), length));
}

}  // namespace veva_clap_adapter
