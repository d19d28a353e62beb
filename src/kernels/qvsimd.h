#pragma once
// Processor feature flags, set once by simd_detect() at start-up (0 or 1 each).

#include <cstddef>
#include <cstdint>

#include <hwy/cache_control.h>

extern int MMX, SSE, SSE2, SSE3, SSSE3, SSE41, SSE42, SSE41_or_42, AVX, FMA3, x64, SSE4a, FMA4,
    XOP;

// Runs CPUID for `leaf` and stores EAX, EBX, ECX, EDX in that order (all 0 where the
// instruction does not exist).
void cpuid(int registers[4], int leaf);
void simd_detect();

// Whether the processor has 512-bit vectors (x86-64-v4), for code built for them in files of its own.
// It lives here, in a file built for every processor, so the check itself never runs code built for
// those vectors.
bool hasSixteenLanes();

// Asks for the cache line `aheadFloats` floats on from `at`, for a loop whose hardware prefetch
// lags; only an address is formed, so it may lie past the data.
inline void prefetchAhead(const float* at, std::size_t aheadFloats) {
    hwy::Prefetch(reinterpret_cast<const char*>(reinterpret_cast<std::uintptr_t>(at) + aheadFloats * sizeof(float)));
}
