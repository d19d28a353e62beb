#pragma once
// Small generated fixtures shared by the kernel tests.

#include <array>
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

// Every pixel in each lane of a four-at-a-time kernel and once more alone: row y of a five-pixel
// wide picture holds pixels y, y + 1, y + 2 and y + 3 (wrapping round) and then pixel y again.
struct PixelsInEveryLane {
    static constexpr std::size_t kWidth = 5;
    std::size_t rows;
    std::vector<float> argb;

    explicit PixelsInEveryLane(const std::vector<std::array<float, 4>>& pixels)
        : rows(pixels.size()), argb(pixels.size() * kWidth * 4) {
        for (std::size_t y = 0; y < rows; ++y)
            for (std::size_t x = 0; x < kWidth; ++x)
                for (std::size_t c = 0; c < 4; ++c) argb[(y * kWidth + x) * 4 + c] = pixels[x < 4 ? (y + x) % rows : y][c];
    }
    // Where pixel r ends up in a kernel's output: alone, and in lane j.
    const float* alone(const std::vector<float>& out, std::size_t r) const { return out.data() + (r * kWidth + 4) * 4; }
    const float* inLane(const std::vector<float>& out, std::size_t r, std::size_t j) const {
        return out.data() + (((r + rows - j) % rows) * kWidth + j) * 4;
    }
};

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
