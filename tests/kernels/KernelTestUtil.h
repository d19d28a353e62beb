#pragma once
// Small generated fixtures shared by the kernel tests.

#include <cstdint>
#include <random>
#include <vector>

namespace kt {

inline std::vector<float> randomPlane(std::size_t n, unsigned seed, float lo = 0.0f,
                                      float hi = 1.0f) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(lo, hi);
    std::vector<float> v(n);
    for (auto& x : v) x = d(rng);
    return v;
}

// ARGB image with alpha 1 and random colours.
inline std::vector<float> randomARGB(int w, int h, unsigned seed, float lo = 0.0f, float hi = 1.0f) {
    auto v = randomPlane(static_cast<std::size_t>(w) * h * 4, seed, lo, hi);
    for (std::size_t i = 0; i < v.size(); i += 4) v[i] = 1.0f;
    return v;
}

inline bool sameBytes(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        uint32_t x, y;
        __builtin_memcpy(&x, &a[i], 4);
        __builtin_memcpy(&y, &b[i], 4);
        if (x != y) return false;
    }
    return true;
}

inline float luma(const float* p) { return 0.299f * p[1] + 0.587f * p[2] + 0.114f * p[3]; }

}  // namespace kt
