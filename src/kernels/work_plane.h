#pragma once
// Work buffers of the filters: uninitialised floats or bytes, 16-byte aligned, owned by the call.
// Blocks of 4 MiB and more are put on huge pages where the system allows it: first touching a
// large fresh buffer page by page can cost more than the filter's own arithmetic. Even on huge
// pages the system clears every fresh page, so while a WorkBlockReuse lives (a render pass holds
// one), large blocks that come back are kept, up to a bound, for the next request instead of being
// returned to the system: a request takes a kept block of its size or up to twice it, or else
// grows the largest smaller one, so that the filters of a pass touch little fresh memory even
// though each asks for sizes of its own. Requests of 8 MiB and more go further: the touched pages
// of other kept blocks are moved into the block (the system remaps them, clearing nothing), and
// what a larger block holds beyond the request stays kept for the next one, so a pass touches
// fresh memory only as far as the most it ever holds at once. A render's scope may hold what it
// kept for a moment after it ends, so that the next render (a preview following a slider, a region
// after the whole picture) starts from touched pages too.

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <memory>

namespace qv::kern {

// An uninitialised block; *size receives the size to give back with it (0 for a block that is
// never kept). Null when memory is short.
void* allocWorkBlock(std::size_t bytes, std::size_t* size);
// Keeps or frees a block of allocWorkBlock; with size 0 it only frees (any malloc block).
void releaseWorkBlock(void* block, std::size_t size);

// While at least one lives, large blocks given back are kept for reuse (those asked for least
// recently make room when the bound is reached); when the last one ends every kept block is freed,
// at once or, if that scope was given a hold, once the hold has passed with no scope begun. Blocks
// given back during a hold are kept as if a scope lived.
class WorkBlockReuse {
public:
    WorkBlockReuse() : WorkBlockReuse(std::chrono::milliseconds{0}) {}
    explicit WorkBlockReuse(std::chrono::milliseconds hold);
    ~WorkBlockReuse();
    WorkBlockReuse(const WorkBlockReuse&) = delete;
    WorkBlockReuse& operator=(const WorkBlockReuse&) = delete;

private:
    std::chrono::milliseconds hold_;
};

// How long a render's blocks stay after it: long enough for the next render of an interactive
// edit, short enough that an idle document soon holds nothing.
inline constexpr std::chrono::milliseconds kRenderBlockHold{2000};

// Frees at once the blocks that ended scopes still hold, and ends their hold (nothing while a
// scope lives).
void releaseHeldWorkBlocks();

// For tests: while set, the system is taken to refuse every move of pages, as one without such
// moves would; clearing it allows them again.
void refuseWorkBlockMovesForTests(bool refuse);

// Bytes kept for reuse at the moment (for tests).
std::size_t keptWorkBlockBytes();
// Bytes of large blocks handed out, since the program started, that no earlier user had asked
// for: what the system had to clear for them (for tests and benchmarks).
std::size_t freshWorkBlockBytes();

// A block taken out with release() is an ordinary malloc block that the new owner frees.
struct FreeFloats {
    std::size_t size = 0;
    void operator()(float* p) const { releaseWorkBlock(p, size); }
};
using WorkPlane = std::unique_ptr<float[], FreeFloats>;

struct FreeBytes {
    std::size_t size = 0;
    void operator()(unsigned char* p) const { releaseWorkBlock(p, size); }
};
using WorkBytes = std::unique_ptr<unsigned char[], FreeBytes>;

inline WorkPlane allocWorkPlane(std::size_t floats) {
    std::size_t size = 0;
    float* p = static_cast<float*>(allocWorkBlock(floats * sizeof(float), &size));
    return WorkPlane(p, FreeFloats{size});
}

inline WorkBytes allocWorkBytes(std::size_t bytes) {
    std::size_t size = 0;
    unsigned char* p = static_cast<unsigned char*>(allocWorkBlock(bytes, &size));
    return WorkBytes(p, FreeBytes{size});
}

}  // namespace qv::kern
