#include "RefusedAllocations.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::size_t> refuseFrom{SIZE_MAX};
std::atomic<std::size_t> watchedSize{0};  // 0: none
std::atomic<int> watchedSeen{0};
std::atomic<int> watchedRefused{0};

bool refuse(std::size_t n) {
    if (n >= refuseFrom.load(std::memory_order_relaxed)) return true;
    if (n != 0 && n == watchedSize.load(std::memory_order_relaxed)) {
        const int k = watchedSeen.fetch_add(1, std::memory_order_relaxed) + 1;
        return k == watchedRefused.load(std::memory_order_relaxed);
    }
    return false;
}

}  // namespace

void* operator new(std::size_t n) {
    if (refuse(n)) throw std::bad_alloc();
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
// Every form that ends in the plain deletes below allocates here too: a sanitizer's own nothrow new
// (the standard library's temporary buffers use it) freed by this free() is a mismatch it reports.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    if (refuse(n)) return nullptr;
    return std::malloc(n ? n : 1);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace hdrtest {

RefuseAllocations::RefuseAllocations(std::size_t bytes) { refuseFrom = bytes; }
RefuseAllocations::~RefuseAllocations() { refuseFrom = SIZE_MAX; }

RefuseAllocationOfSize::RefuseAllocationOfSize(std::size_t bytes, int nth) {
    watchedSeen = 0;
    watchedRefused = nth;
    watchedSize = bytes;
}
RefuseAllocationOfSize::~RefuseAllocationOfSize() { watchedSize = 0; }
int RefuseAllocationOfSize::seen() const { return watchedSeen.load(); }

}  // namespace hdrtest
