#pragma once

namespace platform {

// Sets the C library's allocator up for memory that one thread allocates and another frees, as
// happens to everything handed between queues. Called once, first thing in main(), before any
// other thread starts.
//
// glibc gives each thread an arena with its own lock, and by default frees small blocks into
// "fast bins" without merging them; the next free of a large block (or a large allocation) in
// that arena merges them all, under the arena's lock. A decoded catalogue is hundreds of
// thousands of small blocks, made on the decoding queue and freed on others, so the decoding
// queue's arena gathers them all; releasing the next answer body there then held the lock for
// 30 ms and more, and the main thread, freeing a block of that arena (a task the queue had sent
// it), waited for it that long. With fast bins off, blocks are merged as they are freed, and no
// free holds a lock for longer than its own block needs; the per-thread cache in front of the
// arenas still serves most small blocks without a lock.
void tuneAllocatorForQueues();

}  // namespace platform
