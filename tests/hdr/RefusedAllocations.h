#pragma once
// Every allocation of this test program goes through an operator new (RefusedAllocations.cpp) that
// can be told to refuse some, as the system does when the process has used what it may take:
// every allocation of a given size or more, or one allocation of an exact size.

#include <cstddef>

namespace hdrtest {

// Allocations of at least `bytes` fail while one lives.
struct RefuseAllocations {
    explicit RefuseAllocations(std::size_t bytes);
    ~RefuseAllocations();
    RefuseAllocations(const RefuseAllocations&) = delete;
    RefuseAllocations& operator=(const RefuseAllocations&) = delete;
};

// Counts the allocations of exactly `bytes` made while it lives, and refuses the `nth` of them
// (from 1; 0 refuses none).
class RefuseAllocationOfSize {
public:
    RefuseAllocationOfSize(std::size_t bytes, int nth);
    ~RefuseAllocationOfSize();
    RefuseAllocationOfSize(const RefuseAllocationOfSize&) = delete;
    RefuseAllocationOfSize& operator=(const RefuseAllocationOfSize&) = delete;
    // Allocations of that size so far, the refused one included.
    int seen() const;
};

}  // namespace hdrtest
