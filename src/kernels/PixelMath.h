#pragma once
// Per-pixel helpers shared by the kernels, and the engine's one home of clamp01 and luma.

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "foundation/Parallel.h"

namespace qv::kern {

// Smallest positive normal float: below it a filtered value counts as nothing.
inline constexpr float kTiny = 1.1754944e-38f;

// The one clamp to [0, 1] of the engine. A NaN gives 0, the low end, as OpenImageIO's clamp
// does: a value that is not a number never travels on into a picture.
inline float clamp01(float v) { return v >= 0.0f ? (v <= 1.0f ? v : 1.0f) : 0.0f; }

// 0.299 R + 0.587 G + 0.114 B of an A, R, G, B pixel.
inline float lumaARGB(const float* p) { return 0.299f * p[1] + 0.587f * p[2] + 0.114f * p[3]; }
inline float luma(float r, float g, float b) { return 0.299f * r + 0.587f * g + 0.114f * b; }

// JPEG YCbCr.
inline float chromaB(float r, float g, float b) { return -0.1687f * r - 0.3313f * g + 0.5f * b; }
inline float chromaR(float r, float g, float b) { return 0.5f * r - 0.4187f * g - 0.0813f * b; }
inline void fromYCbCr(float y, float cb, float cr, float& r, float& g, float& b) {
    r = y + 1.402f * cr;
    g = y - 0.34414f * cb - 0.71414f * cr;
    b = y + 1.772f * cb;
}

// Overlay(c, d): 2cd below 0.5, else 1 - 2(1 - c)(1 - d).
inline float overlayBlend(float c, float d) {
    return c < 0.5f ? 2.0f * c * d : 1.0f - 2.0f * (1.0f - c) * (1.0f - d);
}

// (max - min) / max of R, G, B; 0 when max - min <= 0.
inline float saturationOf(float r, float g, float b) {
    const float mx = std::max({r, g, b}), mn = std::min({r, g, b});
    const float d = mx - mn;
    return d > 0.0f ? d / mx : 0.0f;
}

// Hue in sixths and value (max) of R, G, B; hue 0 when max - min <= 0.
inline void hueValue(float r, float g, float b, float& h, float& v) {
    const float mx = std::max({r, g, b}), mn = std::min({r, g, b});
    const float d = mx - mn;
    v = mx;
    if (!(d > 0.0f)) {
        h = 0.0f;
        return;
    }
    if (mx == r) {
        h = (g - b) / d;
        if (h < 0.0f) h += 6.0f;
    } else if (mx == g) {
        h = (b - r) / d + 2.0f;
    } else {
        h = (r - g) / d + 4.0f;
    }
}

// Standard six-sector HSV to RGB, hue in sixths wrapped into [0, 6]; grey when s <= 0.
inline void hsvToRgb(float h, float s, float v, float& r, float& g, float& b) {
    if (!(s > 0.0f)) {
        r = g = b = v;
        return;
    }
    // fmod returns a hue already in [0, 6) unchanged, exactly; only others pay for the call.
    if (!(h >= 0.0f && h < 6.0f)) h = std::fmod(h, 6.0f);
    if (h < 0.0f) h += 6.0f;
    // A hue just below 0 wraps to exactly 6 in float, the same colour as 0; a NaN hue takes sector 0.
    const int i = h >= 0.0f ? std::min(static_cast<int>(h), 5) : 0;
    const float f = h - static_cast<float>(i);
    const float p = v * (1.0f - s), q = v * (1.0f - s * f), t = v * (1.0f - s * (1.0f - f));
    switch (i) {
        case 0: r = v; g = t; b = p; break;
        case 1: r = q; g = v; b = p; break;
        case 2: r = p; g = v; b = t; break;
        case 3: r = p; g = q; b = v; break;
        case 4: r = t; g = p; b = v; break;
        default: r = v; g = p; b = q; break;
    }
}

// Runs f(y) for every row in parallel.
template <typename F>
void forRows(int height, F&& f, std::size_t grain = 4) {
    if (height <= 0) return;
    qv::parallel_rows(static_cast<std::size_t>(height), [&](std::size_t b, std::size_t e) {
        for (std::size_t y = b; y < e; ++y) f(static_cast<int>(y));
    }, grain);
}

// Over every row in parallel, four(i) for each run of four pixels from pixel index i and one(i)
// for the pixels of the row left over; a pixel must come out the same either way.
template <typename Four, typename One>
void forRowsOfFours(int width, int height, Four&& four, One&& one) {
    forRows(height, [&](int y) {
        const std::size_t row = static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
        int x = 0;
        for (; x + 4 <= width; x += 4) four(row + static_cast<std::size_t>(x));
        for (; x < width; ++x) one(row + static_cast<std::size_t>(x));
    });
}

// four(i) for each run of four pixels from pixel index i of the `count` pixels from `first`, then
// one(i) for those left over; a pixel must come out the same either way.
template <typename Four, typename One>
void forPieceOfFours(std::size_t first, std::size_t count, Four&& four, One&& one) {
    const std::size_t end = first + count;
    std::size_t i = first;
    for (; i + 4 <= end; i += 4) four(i);
    for (; i < end; ++i) one(i);
}

}  // namespace qv::kern
