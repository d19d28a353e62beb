#include "kernels/work_plane.h"

#include <mutex>
#include <utility>
#include <vector>

#include <sys/mman.h>

namespace qv::kern {
namespace {

constexpr std::size_t kHuge = std::size_t{2} << 20;
// Kept blocks stay within this many bytes: enough for the three planes of a four-channel guided
// filter of a 24 MP pass (the largest set one filter takes), so the next filter finds them,
// without holding on to every block a pass ever used.
constexpr std::size_t kKeepLimit = std::size_t{3} << 29;

struct Kept {
    std::mutex lock;
    int scopes = 0;
    std::size_t bytes = 0;
    std::vector<std::pair<std::size_t, void*>> blocks;
};

// Never destroyed: blocks may come back from static destructors of other modules.
Kept& kept() {
    static Kept* k = new Kept;
    return *k;
}

}  // namespace

void* allocWorkBlock(std::size_t bytes, std::size_t* size) {
    *size = 0;
    void* p = nullptr;
    bytes = (bytes + 15) & ~static_cast<std::size_t>(15);
    if (bytes == 0) bytes = 16;
    if (bytes < 2 * kHuge) return posix_memalign(&p, 16, bytes) == 0 ? p : nullptr;
    bytes = (bytes + kHuge - 1) & ~(kHuge - 1);
    {
        Kept& k = kept();
        std::lock_guard guard(k.lock);
        for (auto it = k.blocks.begin(); it != k.blocks.end(); ++it)
            if (it->first == bytes) {
                p = it->second;
                k.bytes -= bytes;
                k.blocks.erase(it);
                *size = bytes;
                return p;
            }
    }
    if (posix_memalign(&p, kHuge, bytes) != 0) return nullptr;
    madvise(p, bytes, MADV_HUGEPAGE);
    *size = bytes;
    return p;
}

void releaseWorkBlock(void* block, std::size_t size) {
    if (!block) return;
    if (size != 0) {
        Kept& k = kept();
        std::lock_guard guard(k.lock);
        if (k.scopes > 0 && k.bytes + size <= kKeepLimit) {
            k.blocks.emplace_back(size, block);
            k.bytes += size;
            return;
        }
    }
    std::free(block);
}

WorkBlockReuse::WorkBlockReuse() {
    Kept& k = kept();
    std::lock_guard guard(k.lock);
    ++k.scopes;
}

WorkBlockReuse::~WorkBlockReuse() {
    std::vector<std::pair<std::size_t, void*>> drop;
    {
        Kept& k = kept();
        std::lock_guard guard(k.lock);
        if (--k.scopes == 0) {
            drop.swap(k.blocks);
            k.bytes = 0;
        }
    }
    for (const auto& b : drop) std::free(b.second);
}

std::size_t keptWorkBlockBytes() {
    Kept& k = kept();
    std::lock_guard guard(k.lock);
    return k.bytes;
}

}  // namespace qv::kern
