#pragma once
// Hashes of ordered contents, built from the stable string hash (QVEffectsSupport.h).

#include <cstdint>

// `h` followed by `v`: which value comes where counts, so lists that differ only in order (two
// values swapped) hash differently, and equal values never cancel each other as they do when
// combined by exclusive or. Stable across runs and processes, so hashes built with it may be
// stored.
inline std::uint64_t QVHashCombine(std::uint64_t h, std::uint64_t v) {
    // The value is mixed through all 64 bits first (splitmix64's finaliser), then folded in as
    // FNV-1a folds in a byte.
    v ^= v >> 30;
    v *= 0xbf58476d1ce4e5b9ull;
    v ^= v >> 27;
    v *= 0x94d049bb133111ebull;
    v ^= v >> 31;
    return (h ^ v) * 1099511628211ull;
}
