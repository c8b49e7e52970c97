#pragma once

namespace platform {

// Makes the allocator give large blocks back to the system as soon as they
// are freed, for a process whose bound on memory must hold for what it
// touches, not only for what it keeps. glibc otherwise raises its threshold
// for mapping blocks of their own after the first large free, serves later
// large blocks from per-thread heaps and keeps them when they are freed, so
// many threads building large buffers in turn leave each heap holding its
// last one. Process-wide: for programs, never for a library inside someone
// else's process. Nothing to do on Windows, whose heap hands blocks of this
// size to the system directly.
void return_large_blocks_promptly();

// Gives the pages of freed memory back to the system, also those in the
// middle of the allocator's heaps. A large tree of small blocks, once freed,
// otherwise stays resident in the heap of the thread that built it, pinned
// there by any block allocated after it. Costs a walk over the heaps: for
// after freeing something large, not for every free.
void return_free_memory();

}  // namespace platform
