#pragma once
// Work buffers of the filters: uninitialised floats or bytes, 16-byte aligned, owned by the call. Blocks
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

struct FreeBytes {
    void operator()(unsigned char* p) const { std::free(p); }
};
using WorkBytes = std::unique_ptr<unsigned char[], FreeBytes>;

// An uninitialised block, released with free; null when memory is short.
inline void* allocWorkBlock(std::size_t bytes) {
    constexpr std::size_t kHuge = std::size_t{2} << 20;
    void* p = nullptr;
    bytes = (bytes + 15) & ~static_cast<std::size_t>(15);
    if (bytes == 0) bytes = 16;
    if (bytes >= 2 * kHuge) {
        bytes = (bytes + kHuge - 1) & ~(kHuge - 1);
        if (posix_memalign(&p, kHuge, bytes) != 0) return nullptr;
        madvise(p, bytes, MADV_HUGEPAGE);
        return p;
    }
    if (posix_memalign(&p, 16, bytes) != 0) return nullptr;
    return p;
}

inline WorkPlane allocWorkPlane(std::size_t floats) {
    return WorkPlane(static_cast<float*>(allocWorkBlock(floats * sizeof(float))));
}

inline WorkBytes allocWorkBytes(std::size_t bytes) {
    return WorkBytes(static_cast<unsigned char*>(allocWorkBlock(bytes)));
}

}  // namespace qv::kern
