#include "fatal.hpp"

#include <cstdio>
#include <cstdlib>

#include "veva_log/log.hpp"

namespace pellamy_run_loop::detail {

void fatal(std::string_view message) noexcept {
  try {
    veva_log::error(kLogTarget, message);
  } catch (...) {
    // Aborting anyway; the line below still reaches standard error.
  }
  std::fprintf(stderr, "%.*s: fatal: %.*s\n", static_cast<int>(kLogTarget.size()), kLogTarget.data(),
               static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace pellamy_run_loop::detail
