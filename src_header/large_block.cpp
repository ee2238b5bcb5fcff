/*
 * Allocates page-aligned memory, with larger blocks aligned and rounded to 2 MiB so that huge
 * pages can back them.
 */
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

#include "qd_resources.h"

namespace {

constexpr size_t kSmallPageBytes = 4096;
constexpr size_t kHugePageBytes = 2u << 20;

}  // namespace

uint8_t* AllocLargeBlock(size_t nBytes) {
    void* pBlock = nullptr;
    // Close to SIZE_MAX the rounding below would wrap to a tiny size.
    if (nBytes < kHugePageBytes || nBytes > SIZE_MAX - kHugePageBytes) {
        if (posix_memalign(&pBlock, kSmallPageBytes, nBytes) != 0) return nullptr;
        return static_cast<uint8_t*>(pBlock);
    }
    // 3 MiB becomes 4 MiB, while exactly 2 MiB stays.
    const size_t nRounded = (nBytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
    if (posix_memalign(&pBlock, kHugePageBytes, nRounded) != 0) return nullptr;
#ifdef MADV_HUGEPAGE
    madvise(pBlock, nRounded, MADV_HUGEPAGE);  // only advice: plain pages do as well
#endif
    return static_cast<uint8_t*>(pBlock);
}
