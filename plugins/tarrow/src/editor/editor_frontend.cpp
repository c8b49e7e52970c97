#include "tarrow_plugin/editor/editor_frontend.hpp"

#include <atomic>

namespace tarrow_plugin {

namespace {
// Set once while the library loads, read on the GUI thread afterwards.
std::atomic<const std::uint8_t*> g_begin{nullptr};
std::atomic<std::size_t> g_size{0};
}  // namespace

void set_editor_frontend_archive(std::span<const std::uint8_t> archive) {
  g_size.store(archive.size(), std::memory_order_relaxed);
  g_begin.store(archive.data(), std::memory_order_release);
}

std::span<const std::uint8_t> editor_frontend_archive() {
  const std::uint8_t* begin = g_begin.load(std::memory_order_acquire);
  return begin ? std::span<const std::uint8_t>(begin, g_size.load(std::memory_order_relaxed))
               : std::span<const std::uint8_t>();
}

}  // namespace tarrow_plugin
