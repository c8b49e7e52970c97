#pragma once

namespace platform {

// Gives the pages of freed memory back to the system, also those in the
// middle of the allocator's heaps. A large block, once freed, otherwise may
// stay resident in the heap of the thread that freed it, each thread's heap
// coming to hold the largest blocks it ever freed. Costs a walk over the
// heaps: for after freeing something large, not for every free. Nothing to
// do on Windows, whose heap hands large blocks back to the system itself.
void return_free_memory();

}  // namespace platform
