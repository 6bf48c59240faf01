#include "base/allocator.hpp"

#if __has_include(<malloc.h>)
#include <malloc.h>
#endif

namespace veld {

void keepFreedMemory() {
#if defined(M_TOP_PAD) && defined(M_TRIM_THRESHOLD) && defined(M_MMAP_THRESHOLD)
    // Blocks up to 32 MB come from the heaps (not mapped one by one), a heap
    // is trimmed only beyond 1 GB free, and it grows in steps of 256 MB.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_TOP_PAD, 256 << 20);
#endif
}

}  // namespace veld
