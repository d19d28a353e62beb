#pragma once
// Work buffers of the filters: uninitialised floats, 16-byte aligned, owned by the call. Blocks
// of 4 MiB and more are put on huge pages where the system allows it: first touching a large fresh
// buffer page by page can cost more than the filter's own arithmetic.

#include <cstddef>
#include <cstdlib>
#include <memory>

#include <sys/mman.h>

namespace qv::kern {

struct FreeFloats {
    void operator()(float* p) const { std::free(p); }
};
using WorkPlane = std::unique_ptr<float[], FreeFloats>;

// Null when memory is short.
inline WorkPlane allocWorkPlane(std::size_t floats) {
    constexpr std::size_t kHuge = std::size_t{2} << 20;
    void* p = nullptr;
    std::size_t bytes = (floats * sizeof(float) + 15) & ~static_cast<std::size_t>(15);
    if (bytes == 0) bytes = 16;
    if (bytes >= 2 * kHuge) {
        bytes = (bytes + kHuge - 1) & ~(kHuge - 1);
        if (posix_memalign(&p, kHuge, bytes) != 0) return WorkPlane();
        madvise(p, bytes, MADV_HUGEPAGE);
        return WorkPlane(static_cast<float*>(p));
    }
    if (posix_memalign(&p, 16, bytes) != 0) return WorkPlane();
    return WorkPlane(static_cast<float*>(p));
}

}  // namespace qv::kern
