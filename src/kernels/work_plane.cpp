#include "kernels/work_plane.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include <sys/mman.h>

namespace qv::kern {
namespace {

constexpr std::size_t kHuge = std::size_t{2} << 20;
// Kept blocks stay within this many bytes (counting what their users may have touched): enough
// for the three planes of a four-channel guided filter of a 24 MP pass (the largest set one filter
// takes), so the next filter finds them, without holding on to every block a pass ever used.
constexpr std::size_t kKeepLimit = std::size_t{3} << 29;

// A large block handed out while a pass lives has room for this many times the bytes asked for
// (up to the keep limit), of which its users touch only what they ask for: the system clears
// pages when first touched, never merely reserved, so a later, larger request grows the block in
// place and only the growth is fresh. The filters of a render ask for sizes from a fraction of a
// plane to several planes at once, so the factor is large; it bounds the address space a pass
// reserves for the small blocks.
constexpr std::size_t kRoomFactor = 16;

// The size token of a large block: its room and the bytes users may have touched, both in huge
// pages; 0 is the token of a block that is never kept.
std::size_t token(std::size_t room, std::size_t used) { return (room / kHuge) << 32 | (used / kHuge); }
std::size_t roomOf(std::size_t token) { return (token >> 32) * kHuge; }
std::size_t usedOf(std::size_t token) { return (token & 0xffffffffu) * kHuge; }

struct Kept {
    std::mutex lock;
    int scopes = 0;
    std::size_t bytes = 0;  // used bytes of the kept blocks
    std::size_t fresh = 0;  // bytes of large blocks handed out that no earlier user touched
    std::vector<std::pair<std::size_t, void*>> blocks;  // token and block, least recently given back first
};

// Never destroyed: blocks may come back from static destructors of other modules.
Kept& kept() {
    static Kept* k = new Kept;
    return *k;
}

// The kept block a request of `bytes` is best served by: the one that has been used for the
// closest size from `bytes` up to twice it (a larger one is left for larger requests), else the
// most used one with room for `bytes`, which then touches only its growth afresh. Null when none.
void* takeKept(Kept& k, std::size_t bytes, std::size_t* size) {
    auto pick = k.blocks.end();
    for (auto it = k.blocks.begin(); it != k.blocks.end(); ++it) {
        const std::size_t used = usedOf(it->first);
        if (used >= bytes && used <= 2 * bytes && (pick == k.blocks.end() || used < usedOf(pick->first))) pick = it;
    }
    if (pick == k.blocks.end())
        for (auto it = k.blocks.begin(); it != k.blocks.end(); ++it) {
            const std::size_t used = usedOf(it->first);
            if (used < bytes && roomOf(it->first) >= bytes && (pick == k.blocks.end() || used > usedOf(pick->first)))
                pick = it;
        }
    if (pick == k.blocks.end()) return nullptr;
    void* p = pick->second;
    k.fresh += bytes - std::min(bytes, usedOf(pick->first));
    *size = token(roomOf(pick->first), std::max(usedOf(pick->first), bytes));
    k.bytes -= usedOf(pick->first);
    k.blocks.erase(pick);
    return p;
}

}  // namespace

void* allocWorkBlock(std::size_t bytes, std::size_t* size) {
    *size = 0;
    void* p = nullptr;
    bytes = (bytes + 15) & ~static_cast<std::size_t>(15);
    if (bytes == 0) bytes = 16;
    if (bytes < 2 * kHuge) return posix_memalign(&p, 16, bytes) == 0 ? p : nullptr;
    bytes = (bytes + kHuge - 1) & ~(kHuge - 1);
    bool reserve = false;
    {
        Kept& k = kept();
        std::lock_guard guard(k.lock);
        if ((p = takeKept(k, bytes, size))) return p;
        reserve = k.scopes > 0;
    }
    // Reserving room costs address space only; where the system refuses it, the exact size serves.
    const std::size_t room = reserve ? std::max(bytes, std::min(kRoomFactor * bytes, kKeepLimit)) : bytes;
    if (posix_memalign(&p, kHuge, room) == 0) {
        madvise(p, room, MADV_HUGEPAGE);
        *size = token(room, bytes);
    } else {
        if (room == bytes || posix_memalign(&p, kHuge, bytes) != 0) return nullptr;
        madvise(p, bytes, MADV_HUGEPAGE);
        *size = token(bytes, bytes);
    }
    Kept& k = kept();
    std::lock_guard guard(k.lock);
    k.fresh += bytes;
    return p;
}

void releaseWorkBlock(void* block, std::size_t size) {
    if (!block) return;
    std::vector<void*> drop;
    if (size != 0) {
        Kept& k = kept();
        std::lock_guard guard(k.lock);
        const std::size_t used = usedOf(size);
        if (k.scopes > 0 && used <= kKeepLimit) {
            // The blocks given back longest ago make room: a pass tends to ask again for the sizes
            // its latest filters used.
            std::size_t n = 0;
            while (k.bytes + used > kKeepLimit) {
                k.bytes -= usedOf(k.blocks[n].first);
                drop.push_back(k.blocks[n++].second);
            }
            k.blocks.erase(k.blocks.begin(), k.blocks.begin() + static_cast<std::ptrdiff_t>(n));
            k.blocks.emplace_back(size, block);
            k.bytes += used;
            block = nullptr;
        }
    }
    for (void* d : drop) std::free(d);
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

std::size_t freshWorkBlockBytes() {
    Kept& k = kept();
    std::lock_guard guard(k.lock);
    return k.fresh;
}

}  // namespace qv::kern
