#include "log_text.hpp"

#include <charconv>
#include <cmath>

namespace veva_rir_gui::detail {

std::string number_text(double value) {
  if (!std::isfinite(value)) return std::isnan(value) ? "NaN" : (value > 0 ? "inf" : "-inf");
  char buffer[400];
  // Shortest round-trip digits; fixed notation keeps exponents out.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (ec != std::errc()) return fmt::format("{}", value);
  return std::string(buffer, end);
}

}  // namespace veva_rir_gui::detail
