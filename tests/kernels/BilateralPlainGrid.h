#pragma once
// The bilateral grid written out plainly (dt_bilateral_gray's bytes), for the tests that pin the
// kernel's threaded and vector forms to it.

#include <algorithm>
#include <cstddef>
#include <vector>

#include "kernels/dt_bilateral.h"

// The grid written out plainly, one pixel and one cell at a time: each pixel's eight cells in
// raster order of the pixels, the (1, 4, 6, 4, 1) / 16 passes along x and y over every cell, the
// value-axis derivative, then the trilinear read-back. The kernel spreads this work over
// threads and over rows and must give the same bits.
inline std::vector<float> plainGridSmoothing(const std::vector<float>& src, int w, int h, float sigmaS, float sigmaR) {
    dt_bilateral_t* b = dt_bilateral_init(w, h, sigmaS, sigmaR);
    const int cx = b->size_x, cy = b->size_y, cz = b->size_z;
    const float ss = b->sigma_s, sr = b->sigma_r;
    dt_bilateral_free(b);
    std::vector<float> g(std::size_t(cx) * cy * cz, 0.0f);
    auto cell = [&](int x, int y, int z) -> float& { return g[(std::size_t(z) * cy + y) * cx + x]; };
    auto clampTo = [](float v, int cells) { return v > 0.0f ? (v < float(cells - 1) ? v : float(cells - 1)) : 0.0f; };
    struct Pos {
        int i[3];
        float f[3];
    };
    auto pos = [&](int x, int y, float v) {
        v = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
        const float q[3] = {clampTo(float(x) / ss, cx), clampTo(float(y) / ss, cy), clampTo(v / sr, cz)};
        const int n[3] = {cx, cy, cz};
        Pos p;
        for (int k = 0; k < 3; ++k) p.i[k] = std::min(int(q[k]), n[k] - 2), p.f[k] = q[k] - float(p.i[k]);
        return p;
    };
    const float weight = 100.0f / (ss * ss);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Pos p = pos(x, y, src[std::size_t(y) * w + x]);
            for (int c = 0; c < 8; ++c) {
                const float wx = (c & 1) ? p.f[0] : 1 - p.f[0], wy = (c & 2) ? p.f[1] : 1 - p.f[1], wz = (c & 4) ? p.f[2] : 1 - p.f[2];
                cell(p.i[0] + (c & 1), p.i[1] + (c >> 1 & 1), p.i[2] + (c >> 2)) += weight * wx * wy * wz;
            }
        }
    auto pass = [&](int axis) {
        const std::vector<float> copy = g;
        auto old = [&](int x, int y, int z) {
            const bool inside = x >= 0 && x < cx && y >= 0 && y < cy && z >= 0 && z < cz;
            return inside ? copy[(std::size_t(z) * cy + y) * cx + x] : 0.0f;
        };
        for (int z = 0; z < cz; ++z)
            for (int y = 0; y < cy; ++y)
                for (int x = 0; x < cx; ++x) {
                    auto at = [&](int d) { return old(x + (axis == 0) * d, y + (axis == 1) * d, z + (axis == 2) * d); };
                    cell(x, y, z) = axis < 2 ? 0.375f * at(0) + 0.25f * (at(-1) + at(1)) + 0.0625f * (at(-2) + at(2))
                                             : 0.25f * (at(1) - at(-1)) + 0.125f * (at(2) - at(-2));
                }
    };
    for (int axis = 0; axis < 3; ++axis) pass(axis);
    std::vector<float> out(src.size());
    const float norm = sr * 0.04f;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Held to 0..1 with NaN to 0, as the kernel takes its values.
            const float s0 = src[std::size_t(y) * w + x];
            const float v = s0 >= 0.0f ? (s0 <= 1.0f ? s0 : 1.0f) : 0.0f;
            const Pos p = pos(x, y, v);
            float s = 0.0f;
            for (int c = 0; c < 8; ++c) {
                const float wx = (c & 1) ? p.f[0] : 1 - p.f[0], wy = (c & 2) ? p.f[1] : 1 - p.f[1], wz = (c & 4) ? p.f[2] : 1 - p.f[2];
                s += cell(p.i[0] + (c & 1), p.i[1] + (c >> 1 & 1), p.i[2] + (c >> 2)) * wx * wy * wz;
            }
            out[std::size_t(y) * w + x] = std::max(0.0f, v + norm * s);
        }
    return out;
}

