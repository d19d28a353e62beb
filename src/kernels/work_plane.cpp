#include "kernels/work_plane.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <sys/mman.h>
#include <sys/resource.h>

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

// Blocks with at least this much room give and take touched pages by moving them: each move
// splits the system's mappings of both blocks, so small blocks would make many.
constexpr std::size_t kMovableRoom = std::size_t{32} << 20;
// Cleared by the first refused move: a system that refuses one (too old for leaving the source
// mapped, or out of mappings) would refuse the next, each time losing a block. Read and written
// under the kept blocks' lock.
bool movesAllowed = true;
bool movesRefusedForTests = false;

bool movable(std::size_t token) { return movesAllowed && roomOf(token) >= kMovableRoom; }

using Blocks = std::vector<std::pair<std::size_t, void*>>;  // token and block

// Requests from this size on may have pages moved into them from other kept blocks, or split a
// larger one; smaller ones cost little fresh memory and would cut the blocks into many small
// mappings.
constexpr std::size_t kMoveMin = std::size_t{8} << 20;

// Whether a request of `bytes` may use pages of a kept block: one used for more than twice a
// request too small to move pages is left whole for larger ones.
bool servesFrom(std::size_t token, std::size_t bytes) {
    return usedOf(token) <= 2 * bytes || (movable(token) && bytes >= kMoveMin);
}

struct Kept {
    std::mutex lock;
    int scopes = 0;
    std::size_t bytes = 0;  // used bytes of the kept blocks
    std::size_t fresh = 0;  // bytes of large blocks handed out that no earlier user touched
    Blocks blocks;  // least recently given back first
    // While no scope lives, kept blocks are held until then, and the releaser (started with the
    // first hold) frees them.
    std::chrono::steady_clock::time_point heldUntil;
    std::condition_variable holdChanged;
    bool releaser = false;
};

// Never destroyed: blocks may come back from static destructors of other modules.
Kept& kept() {
    static Kept* k = new Kept;
    return *k;
}

// Room for a block that may grow: a larger later request then grows it in place.
std::size_t roomFor(std::size_t bytes) {
    // Under an address-space limit the room is not free: it counts as much as touched pages, and
    // a pass's rooms (up to the keep limit each) would leave too little for its images. A 192 MP
    // picture that tone-maps in 5.2 GB failed so under an 8 GB limit.
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) return bytes;
    return std::max(bytes, std::min(kRoomFactor * bytes, kKeepLimit));
}

// Blocks whose range the system may have given in part to another mapping (a refused move can
// unmap its destination first): they are never handed out nor freed, as freeing would unmap what
// now lies in the hole. Kept here so that they stay reachable.
Blocks& lostBlocks() {
    static Blocks* lost = new Blocks;
    return *lost;
}

// Moves the pages of [from, from + n) to [to, to + n) (huge-page aligned, in different blocks)
// without copying or clearing them. The source stays mapped with untouched pages, so its range is
// never a hole that another thread's mapping could take. False when refused.
bool movePages(char* from, char* to, std::size_t n) {
    if (!movesRefusedForTests && mremap(from, n, n, MREMAP_MAYMOVE | MREMAP_FIXED | MREMAP_DONTUNMAP, to) != MAP_FAILED)
        return true;
    movesAllowed = false;
    return false;
}

// Fills `block` (token *target) up to `bytes` with touched pages of the other movable kept blocks,
// so that only what they cannot give is fresh. Each move costs the system a pass over every thread
// of the process, so few moves matter more than few bytes: the smallest block that covers what is
// missing gives it, else the largest gives all it has. Drained or lost blocks go to `drop`. False
// when `block` itself was lost.
bool gatherInto(Kept& k, void* block, std::size_t* target, std::size_t bytes, Blocks& drop) {
    std::size_t used = usedOf(*target);
    bool toLost = false;
    while (used < bytes && !toLost) {
        const std::size_t missing = bytes - used;
        auto pick = k.blocks.end();
        for (auto it = k.blocks.begin(); it != k.blocks.end(); ++it) {
            const std::size_t has = usedOf(it->first);
            if (!movable(it->first) || !servesFrom(it->first, bytes) || has == 0) continue;
            if (pick == k.blocks.end()) {
                pick = it;
                continue;
            }
            const std::size_t best = usedOf(pick->first);
            if (has >= missing ? (best < missing || has < best) : (best < missing && has > best)) pick = it;
        }
        if (pick == k.blocks.end()) break;
        auto& [given, donor] = *pick;
        const std::size_t has = usedOf(given), n = std::min(has, missing);
        // The donor gives its top pages, so that what it keeps stays at its start.
        if (!movePages(static_cast<char*>(donor) + (has - n), static_cast<char*>(block) + used, n)) {
            // The block is never used again, but what lies outside the refused destination is
            // still its own: its pages go back to the system.
            char* const at = static_cast<char*>(block);
            madvise(at, used, MADV_DONTNEED);
            madvise(at + used + n, roomOf(*target) - used - n, MADV_DONTNEED);
            toLost = true;
            break;
        }
        used += n;
        k.bytes -= n;
        given = token(roomOf(given), has - n);
        if (usedOf(given) == 0) {
            drop.emplace_back(given, donor);
            k.blocks.erase(pick);
        }
    }
    *target = token(roomOf(*target), used);
    return !toLost;
}

// Moves a taken block's pages beyond `bytes` to a new kept block, so that they serve the next
// request instead of lying idle in a block used for less.
void peel(Kept& k, void* block, std::size_t* taken, std::size_t bytes) {
    const std::size_t spare = usedOf(*taken) - bytes;
    void* q = nullptr;
    const std::size_t room = std::max(kMovableRoom, roomFor(spare));
    if (posix_memalign(&q, kHuge, room) != 0) return;
    madvise(q, room, MADV_HUGEPAGE);
    if (!movePages(static_cast<char*>(block) + bytes, static_cast<char*>(q), spare)) {
        lostBlocks().emplace_back(0, q);
        return;
    }
    *taken = token(roomOf(*taken), bytes);
    k.blocks.emplace_back(token(room, spare), q);
    k.bytes += spare;
}

// Serves a request of `bytes` from the kept blocks, touching as little fresh memory as they allow:
// the block used for the closest size at or above it, its spare pages going back to the kept
// ones; else the most used block with room for it (or new room), filled with the touched pages of
// the others. Immovable blocks serve only requests from their own size up to twice it or a growth
// in place. Null when none serves; blocks to free go to `drop`.
void* takeKept(Kept& k, std::size_t bytes, std::size_t* size, Blocks& drop) {
    auto pick = k.blocks.end();
    for (auto it = k.blocks.begin(); it != k.blocks.end(); ++it) {
        const std::size_t used = usedOf(it->first);
        if (used >= bytes && servesFrom(it->first, bytes) &&
            (pick == k.blocks.end() || used < usedOf(pick->first)))
            pick = it;
    }
    if (pick != k.blocks.end()) {
        void* p = pick->second;
        std::size_t taken = pick->first;
        k.bytes -= usedOf(taken);
        k.blocks.erase(pick);
        if (movable(taken) && bytes >= kMoveMin && usedOf(taken) - bytes >= kMoveMin) peel(k, p, &taken, bytes);
        *size = taken;
        return p;
    }
    std::size_t movablePages = 0;
    for (const auto& b : k.blocks)
        if (movable(b.first) && bytes >= kMoveMin && servesFrom(b.first, bytes)) movablePages += usedOf(b.first);
    for (auto it = k.blocks.begin(); it != k.blocks.end(); ++it) {
        const std::size_t used = usedOf(it->first);
        if (used < bytes && roomOf(it->first) >= bytes && (pick == k.blocks.end() || used > usedOf(pick->first)) &&
            (movable(it->first) || movablePages == 0))
            pick = it;
    }
    void* p = nullptr;
    std::size_t taken = 0;
    if (pick != k.blocks.end()) {
        p = pick->second;
        taken = pick->first;
        k.bytes -= usedOf(taken);
        movablePages -= movable(taken) ? usedOf(taken) : 0;
        k.blocks.erase(pick);
    } else {
        if (movablePages == 0) return nullptr;
        const std::size_t room = roomFor(bytes);
        if (room < kMovableRoom || posix_memalign(&p, kHuge, room) != 0) return nullptr;
        madvise(p, room, MADV_HUGEPAGE);
        taken = token(room, 0);
    }
    if (movable(taken) && movablePages > 0 && !gatherInto(k, p, &taken, bytes, drop)) {
        lostBlocks().emplace_back(taken, p);
        return nullptr;
    }
    k.fresh += bytes - std::min(bytes, usedOf(taken));
    *size = token(roomOf(taken), std::max(usedOf(taken), bytes));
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
    {
        Blocks drop;
        {
            Kept& k = kept();
            std::lock_guard guard(k.lock);
            p = takeKept(k, bytes, size, drop);
        }
        for (const auto& b : drop) std::free(b.second);
        if (p) return p;
    }
    // Reserving room costs address space only; where the system refuses it, the exact size serves.
    // Outside a pass the room matters too: malloc maps a block this large on its own, and freeing
    // one of up to 32 MiB would raise its threshold for doing so to that size, so that every later
    // request up to it would come from, and stay in, malloc's heap. The room puts the block above.
    const std::size_t room = roomFor(bytes);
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
        // Between two renders of an interactive edit the pictures of the last one are dropped (a
        // new region empties the layers' caches, the canvas lets the shown picture go): kept
        // through the hold, the next render finds their pages touched instead of fresh.
        const bool holding = k.scopes == 0 && k.releaser && std::chrono::steady_clock::now() < k.heldUntil;
        if ((k.scopes > 0 || holding) && used <= kKeepLimit) {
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
            // The releaser may be waiting for something to be kept.
            if (holding) k.holdChanged.notify_all();
        }
    }
    for (void* d : drop) std::free(d);
    std::free(block);
}

namespace {

void freeAll(const Blocks& drop) {
    for (const auto& b : drop) std::free(b.second);
}

// Runs for the rest of the program once a hold began; waits while scopes live or nothing is kept.
void releaseWhenHoldsPass() {
    Kept& k = kept();
    std::unique_lock guard(k.lock);
    for (;;) {
        if (k.scopes > 0 || k.blocks.empty()) {
            k.holdChanged.wait(guard);
        } else if (std::chrono::steady_clock::now() < k.heldUntil) {
            k.holdChanged.wait_until(guard, k.heldUntil);
        } else {
            Blocks drop;
            drop.swap(k.blocks);
            k.bytes = 0;
            guard.unlock();
            freeAll(drop);
            guard.lock();
        }
    }
}

}  // namespace

WorkBlockReuse::WorkBlockReuse(std::chrono::milliseconds hold) : hold_(hold) {
    Kept& k = kept();
    std::lock_guard guard(k.lock);
    ++k.scopes;
}

WorkBlockReuse::~WorkBlockReuse() {
    Blocks drop;
    {
        Kept& k = kept();
        std::lock_guard guard(k.lock);
        if (--k.scopes == 0) {
            bool held = false;
            // The hold begins even with nothing kept: what the render leaves alive may come back
            // before the next one.
            if (hold_.count() > 0) {
                k.heldUntil = std::chrono::steady_clock::now() + hold_;
                if (!k.releaser) {
                    try {
                        std::thread(releaseWhenHoldsPass).detach();
                        k.releaser = true;
                    } catch (const std::system_error&) {
                        // Without a thread to free them later, nothing is held.
                    }
                }
                held = k.releaser;
                k.holdChanged.notify_all();
            }
            if (!held) {
                drop.swap(k.blocks);
                k.bytes = 0;
                k.heldUntil = std::chrono::steady_clock::now();
            }
        }
    }
    freeAll(drop);
}

void releaseHeldWorkBlocks() {
    Blocks drop;
    {
        Kept& k = kept();
        std::lock_guard guard(k.lock);
        if (k.scopes == 0) {
            drop.swap(k.blocks);
            k.bytes = 0;
            k.heldUntil = std::chrono::steady_clock::now();
        }
    }
    freeAll(drop);
}

void refuseWorkBlockMovesForTests(bool refuse) {
    Kept& k = kept();
    std::lock_guard guard(k.lock);
    movesRefusedForTests = refuse;
    if (!refuse) movesAllowed = true;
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
