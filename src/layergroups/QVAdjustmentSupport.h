#pragma once
// Pieces the adjustment effects share: track colours given as hex strings or 8-bit values, the
// HSV and HSL conversions of the colour effects, and the per-pixel row loop over an image.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "effects/QVEffectsSupport.h"
#include "layergroups/QVLayerGroupsSupport.h"
#include "layercore/QVCropDescription.h"

namespace qvlg {

// The centre a user placed on the photograph (fractions of the uncropped image, x from the left,
// y from the bottom) in the frame of the pass: a pass over the cropped picture (its original size
// is the crop's) takes it as fractions of the crop; a pass over the uncropped image as it is.
inline void centreInPassFrame(const QVPreprocessor& pre, double* cx, double* cy) {
    const auto& crop = pre.cropDescription();
    if (!crop || crop->isIdentity()) return;
    const qv::Size original = pre.originalSize(), image = crop->imageSize();
    const qv::Rect rect = crop->cropRect();
    const bool uncropped = std::fabs(original.width - image.width) < 1 && std::fabs(original.height - image.height) < 1;
    const bool cropped = std::fabs(original.width - rect.width) < 1 && std::fabs(original.height - rect.height) < 1;
    if (uncropped || !cropped) return;
    const QVPoint p = crop->croppedFractionOfUncroppedFraction({*cx, *cy});
    *cx = p.x;
    *cy = p.y;
}

// "#rrggbb" with the given alpha; malformed text gives black.
inline QVColor hexColor(std::string_view hex, float alpha) {
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return 0;
    };
    if (hex.size() != 7 || hex[0] != '#') return {0, 0, 0, alpha};
    auto byte = [&](int i) { return static_cast<float>(nibble(hex[1 + 2 * i]) * 16 + nibble(hex[2 + 2 * i])) / 255.0f; };
    return {byte(0), byte(1), byte(2), alpha};
}

inline QVColor rgb255(int r, int g, int b, float alpha = 1.0f) {
    return {static_cast<float>(r) / 255.0f, static_cast<float>(g) / 255.0f, static_cast<float>(b) / 255.0f, alpha};
}

// body(in, out) for every pixel (A, R, G, B) of the image, rows spread over the workers. Reads
// each input pixel before its output pixel is written, so input and output may be one buffer.
template <typename Body>
void forEachPixel(const QVImage& input, const QVImage& output, Body&& body) {
    const std::size_t W = input.imageWidth();
    const float* in = input.data();
    float* out = output.data();
    forEachRow(input.imageHeight(), [&](std::size_t y) {
        for (std::size_t i = y * W; i < (y + 1) * W; ++i) body(in + i * 4, out + i * 4);
    });
}

// HSV with H in degrees (NaN for grey and black pixels), S and V as fractions; double precision.
struct HSV {
    double h, s, v;
};

inline HSV rgbToHSV(double r, double g, double b) {
    const double mx = std::max(r, std::max(g, b)), mn = std::min(r, std::min(g, b));
    HSV o{std::nan(""), 0.0, mx};
    if (mx <= 0.0) return o;
    const double d = mx - mn;
    o.s = d / mx;
    if (d == 0.0) return o;
    if (r == mx) o.h = 60.0 * ((g - b) / d);
    else if (g == mx) o.h = 60.0 * (2.0 + (b - r) / d);
    else o.h = 60.0 * (4.0 + (r - g) / d);
    if (o.h < 0.0) o.h += 360.0;
    return o;
}

// The sextant table shared by every HSV rebuild: i the integer part of h / 60, f the rest.
template <typename T>
inline void hsvSextant(long i, T v, T p, T q, T t, T* r, T* g, T* b) {
    switch (i) {
        case 0: *r = v, *g = t, *b = p; break;
        case 1: *r = q, *g = v, *b = p; break;
        case 2: *r = p, *g = v, *b = t; break;
        case 3: *r = p, *g = q, *b = v; break;
        case 4: *r = t, *g = p, *b = v; break;
        default: *r = v, *g = p, *b = q; break;
    }
}

inline void hsvToRGB(HSV c, double* r, double* g, double* b) {
    if (!(c.s > 0.0)) {
        *r = *g = *b = c.v;
        return;
    }
    double h = c.h;
    if (h >= 360.0) h = 0.0;
    h /= 60.0;
    const long i = static_cast<long>(h);
    const double f = h - static_cast<double>(i);
    const double p = c.v * (1.0 - c.s), q = c.v * (1.0 - c.s * f), t = c.v * (1.0 - c.s * (1.0 - f));
    hsvSextant(i, c.v, p, q, t, r, g, b);
}

// HSL with every component in [0, 1] (the usual sextant rule for H).
template <typename T>
struct HSLT {
    T h, s, l;
};

template <typename T>
inline HSLT<T> rgbToHSL(T r, T g, T b) {
    const T mx = std::max(r, std::max(g, b)), mn = std::min(r, std::min(g, b));
    HSLT<T> o{0, 0, (mx + mn) / 2};
    if (mx == mn) return o;
    const T d = mx - mn;
    o.s = o.l < T(0.5) ? d / (mx + mn) : d / (T(2) - mx - mn);
    if (r == mx) o.h = (g - b) / d + (g < b ? T(6) : T(0));
    else if (g == mx) o.h = (b - r) / d + T(2);
    else o.h = (r - g) / d + T(4);
    o.h /= T(6);
    return o;
}

template <typename T>
inline T hueToValue(T p, T q, T x) {
    if (x < 0) x += 1;
    if (x > 1) x -= 1;
    if (x < T(1) / T(6)) return p + (q - p) * T(6) * x;
    if (x < T(0.5)) return q;
    if (x < T(2) / T(3)) return p + (q - p) * (T(2) / T(3) - x) * T(6);
    return p;
}

template <typename T>
inline void hslToRGB(HSLT<T> c, T* r, T* g, T* b) {
    if (c.s == 0) {
        *r = *g = *b = c.l;
        return;
    }
    const T q = c.l < T(0.5) ? c.l * (T(1) + c.s) : c.l + c.s - c.l * c.s;
    const T p = T(2) * c.l - q;
    *r = hueToValue(p, q, c.h + T(1) / T(3));
    *g = hueToValue(p, q, c.h);
    *b = hueToValue(p, q, c.h - T(1) / T(3));
}

}  // namespace qvlg
