#include "platform/memory.hpp"

namespace platform {

void return_large_blocks_promptly() {}

void return_free_memory() {}

}  // namespace platform
