/*
 * Turns glibc's fast bins off; elsewhere it does nothing.
 */
#include "dispatch/Allocator.h"

#include <malloc.h>

namespace platform {

void tuneAllocatorForQueues() {
#ifdef __GLIBC__
    ::mallopt(M_MXFAST, 0);
#endif
}

}  // namespace platform
