#include "platform/memory.hpp"

namespace platform {

void return_large_blocks_promptly() {}

}  // namespace platform
