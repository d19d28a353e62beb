/*
 * Blends one ARGB picture over another by a numbered mode. VL_Blend hands rows to VL_BlendRow,
 * which copies for mode 0, swaps luma and chroma between the pictures for modes 6 and 7, and sends
 * each colour channel through VL_BlendChannel for the rest. Opacity and masks are left to the
 * caller, and A is written only by the mode 0 copy.
 */
#include "layergroups/QVFinalGroup/VL_Blend.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "layergroups/QVLayerGroupsSupport.h"

namespace {

// The position is the mode number used by the switch in VL_BlendChannel and the tests in
// VL_BlendRow, so the order must not change on its own.
constexpr const char* kNames[kVLBlendModeCount] = {
    "Normal",      "Soft Light",         "Hard Light",        "Overlay",    "Multiply",   "Screen",
    "Luminosity",  "Color",              "Color Dodge",       "Color Burn", "Linear Color Dodge",
    "Linear Color Burn", "Darken",       "Lighten",           "Difference", "Exclusion",  "Reflex",
    "Linear Light", "Pin Light",         "Vivid Light",       "Hard Mix"};

float vividLight(float b, float t) {
    if (t < 0.5f) {
        const float u = 2.0f * t;
        return u == 0.0f ? 0.0f : std::max(1.0f - (1.0f - b) / u, 0.0f);
    }
    const float u = 2.0f * (t - 0.5f);
    return u == 1.0f ? 1.0f : std::min(b / (1.0f - u), 1.0f);
}

// Y from `luma`, Cb and Cr from `chroma`.
void recombine(const float* luma, const float* chroma, float* out) {
    // All three values are worked out before out is written, so out may be either source. Index 0,
    // A, is not touched.
    const float Y = 0.299f * luma[1] + 0.587f * luma[2] + 0.114f * luma[3];
    const float Cb = -0.1687f * chroma[1] - 0.3313f * chroma[2] + 0.5f * chroma[3];
    const float Cr = 0.5f * chroma[1] - 0.4187f * chroma[2] - 0.0813f * chroma[3];
    out[1] = Y + 1.402f * Cr;
    out[2] = Y - 0.34414f * Cb - 0.71414f * Cr;
    out[3] = Y + 1.772f * Cb;
}

}  // namespace

const char* VL_BlendName(std::uint32_t mode) { return kNames[mode < kVLBlendModeCount ? mode : 0]; }

// Takes single channels, so modes 6 and 7, which need whole pixels, have no case here and would
// return t like an unknown mode.
float VL_BlendChannel(std::uint32_t mode, float b, float t) {
    switch (mode) {
        case 1:
            if (t < 0.5f) return 2.0f * b * t + b * b * (1.0f - 2.0f * t);
            // A negative base (HDR data) has no square root; it counts as 0 there.
            return static_cast<float>(std::sqrt(static_cast<double>(std::max(b, 0.0f))) *
                                          static_cast<double>(2.0f * t - 1.0f) +
                                      static_cast<double>(2.0f * b * (1.0f - t)));
        case 2: return t < 0.5f ? 2.0f * b * t : 1.0f - 2.0f * (1.0f - t) * (1.0f - b);
        // Hard Light with the roles exchanged: the base, not the top, picks the branch.
        case 3: return b < 0.5f ? 2.0f * b * t : 1.0f - 2.0f * (1.0f - b) * (1.0f - t);
        case 4: return b * t;
        case 5: return b + t - b * t;
        // A top of exactly 1 would divide by 0, so it is answered first; modes 9 and 16 guard
        // their divisors alike.
        case 8: return t == 1.0f ? 1.0f : std::min(b / (1.0f - t), 1.0f);
        case 9: return t == 0.0f ? 0.0f : std::max(1.0f - (1.0f - b) / t, 0.0f);
        case 10: return std::min(b + t, 1.0f);
        case 11: return std::max(b + t - 1.0f, 0.0f);
        case 12: return std::min(b, t);
        case 13: return std::max(b, t);
        case 14: return std::fabs(b - t);
        // Exclusion proper; the screen formula would make it a copy of mode 5.
        case 15: return b + t - 2.0f * b * t;
        case 16: return t == 1.0f ? 1.0f : std::min(b * b / (1.0f - t), 1.0f);
        case 17: return t < 0.5f ? std::max(b + 2.0f * t - 1.0f, 0.0f) : std::min(b + 2.0f * (t - 0.5f), 1.0f);
        case 18: return t < 0.5f ? std::min(b, 2.0f * t) : std::max(2.0f * (t - 0.5f), b);
        case 19: return vividLight(b, t);
        // Vivid Light cut at one half: b = 0.3, t = 0.75 gives 0.6 there and so 1 here.
        case 20: return vividLight(b, t) < 0.5f ? 0.0f : 1.0f;
        default: return t;
    }
}

void VL_Blend_Luminosity(const float* base, const float* top, float* out) { recombine(top, base, out); }
void VL_Blend_Color(const float* base, const float* top, float* out) { recombine(base, top, out); }

void VL_BlendRow(std::uint32_t mode, const float* base, const float* top, float* out, std::size_t width) {
    if (mode == 0 || mode >= kVLBlendModeCount) {
        // 16 bytes are one pixel of four floats, A included.
        if (top != out) std::memmove(out, top, width * 16);
        return;
    }
    for (std::size_t i = 0; i < width; ++i) {
        const float* b = base + i * 4;
        const float* t = top + i * 4;
        float* o = out + i * 4;
        // The pixel is finished in px before o is written, so out may be base or top. px[0] is
        // never set and never copied.
        float px[4];
        if (mode == 6) {
            VL_Blend_Luminosity(b, t, px);
        } else if (mode == 7) {
            VL_Blend_Color(b, t, px);
        } else {
            for (int c = 1; c < 4; ++c) px[c] = VL_BlendChannel(mode, b[c], t[c]);
        }
        o[1] = px[1], o[2] = px[2], o[3] = px[3];
    }
}

// Unlike QVFinalEffect::composite, this leaves out's A as it was for every mode but the plain
// copy.
void VL_Blend(std::uint32_t mode, const float* base, const float* top, float* out, std::uint32_t width,
              std::uint32_t height) {
    const std::size_t W = width;
    qvlg::forEachRow(height, [&](std::size_t y) { VL_BlendRow(mode, base + y * W * 4, top + y * W * 4, out + y * W * 4, W); });
}
