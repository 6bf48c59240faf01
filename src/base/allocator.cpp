#include "base/allocator.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace veld {

void keepFreedMemory() {
#if defined(__GLIBC__)
    // Blocks up to 32 MB come from the heaps (not mapped one by one), a heap
    // is trimmed only beyond 1 GB free, and it grows in steps of 256 MB.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_TOP_PAD, 256 << 20);
#endif
}

}  // namespace veld
