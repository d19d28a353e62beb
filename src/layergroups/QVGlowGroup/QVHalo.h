#pragma once
// What the glow and image radiance effects share: the blur radius that follows the render scale,
// the warmth factors and the colour step that turns a blurred pixel into the halo's colour.

#include <cstddef>
#include <cstdint>

#include "effects/QVPreprocessor.h"
#include "layergroups/QVEightLanes.h"

namespace qvlg {

// Box-blur radius for a smoothness s on a pass `width` pixels wide: trunc(width x s x 9 x scale /
// 1024), scale = original width / crop width. 1 when that is not a usable positive number (a
// crop of zero width, for example).
std::int32_t haloRadius(std::uint64_t width, float smooth, const QVPreprocessor& pre);

// Pictures of at most this many floats are blurred through a second work plane: a pass read from
// one plane and written to another copies nothing, while a pass in place copies the rows around
// its bands, or the whole plane when those come near it (a region a few halo radii tall). Larger
// ones are blurred in place, so the halo holds no second plane of fresh memory.
inline constexpr std::size_t kHaloSpareFloats = std::size_t{16} << 20;

// Three box means of radius r >= 0 over the w x h ARGB plane `halo`, the first read from `first`
// (halo itself, or a plane apart from it). `spare`, a plane of the same size apart from both or
// null, carries the passes between; every way gives boxMean's bytes. Throws std::bad_alloc when a
// pass cannot allocate its work buffers: a halo blurred fewer times would be a wrong picture.
void threeBoxMeans(const float* first, float* halo, float* spare, int w, int h, int r);

// The same over planes of three floats a pixel (R, G, B), the halo's lanes of ARGB: three box
// means of radius r >= 0 of `first` into `halo` (apart from it), first written over on the way.
// The bytes of those lanes through threeBoxMeans; false when a pass cannot allocate its buffers.
bool threeBoxMeansOfColours(float* first, float* halo, int w, int h, int r);

// Factors for R, G, B of the halo: cooler (w < 0) dims red and green, warmer dims blue and half
// as much green.
void warmthFactors(float w, float f[3]);

// The halo's colour of a blurred pixel g (A, R, G, B): chroma scaled by c in JFIF YCbCr (grey for
// c = 0), then tinted.
void haloColor(const float* g, float c, const float warmth[3], float out[3]);

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

// Eight ARGB pixels from p as planes of A, R, G and B, and back.
[[gnu::always_inline]] inline void loadPixelsEight(const float* p, Eight c[4]) {
    const Eight v0 = loadEight(p), v1 = loadEight(p + 8), v2 = loadEight(p + 16), v3 = loadEight(p + 24);
    // Pixels 0-3 and 4-7 as A, R of four and G, B of four, then joined.
    const Eight ar0 = __builtin_shufflevector(v0, v1, 0, 4, 8, 12, 1, 5, 9, 13);
    const Eight gb0 = __builtin_shufflevector(v0, v1, 2, 6, 10, 14, 3, 7, 11, 15);
    const Eight ar1 = __builtin_shufflevector(v2, v3, 0, 4, 8, 12, 1, 5, 9, 13);
    const Eight gb1 = __builtin_shufflevector(v2, v3, 2, 6, 10, 14, 3, 7, 11, 15);
    c[0] = __builtin_shufflevector(ar0, ar1, 0, 1, 2, 3, 8, 9, 10, 11);
    c[1] = __builtin_shufflevector(ar0, ar1, 4, 5, 6, 7, 12, 13, 14, 15);
    c[2] = __builtin_shufflevector(gb0, gb1, 0, 1, 2, 3, 8, 9, 10, 11);
    c[3] = __builtin_shufflevector(gb0, gb1, 4, 5, 6, 7, 12, 13, 14, 15);
}

[[gnu::always_inline]] inline void storePixelsEight(float* p, const Eight c[4]) {
    const Eight ar0 = __builtin_shufflevector(c[0], c[1], 0, 1, 2, 3, 8, 9, 10, 11);
    const Eight ar1 = __builtin_shufflevector(c[0], c[1], 4, 5, 6, 7, 12, 13, 14, 15);
    const Eight gb0 = __builtin_shufflevector(c[2], c[3], 0, 1, 2, 3, 8, 9, 10, 11);
    const Eight gb1 = __builtin_shufflevector(c[2], c[3], 4, 5, 6, 7, 12, 13, 14, 15);
    storeEight(p, __builtin_shufflevector(ar0, gb0, 0, 4, 8, 12, 1, 5, 9, 13));
    storeEight(p + 8, __builtin_shufflevector(ar0, gb0, 2, 6, 10, 14, 3, 7, 11, 15));
    storeEight(p + 16, __builtin_shufflevector(ar1, gb1, 0, 4, 8, 12, 1, 5, 9, 13));
    storeEight(p + 24, __builtin_shufflevector(ar1, gb1, 2, 6, 10, 14, 3, 7, 11, 15));
}

// Eight pixels of three floats (R, G, B) from p as planes of R, G and B in c[1..3] (c[0] is left
// alone), so a blurred row of three lanes reads as one of ARGB pixels.
[[gnu::always_inline]] inline void loadColoursEight(const float* p, Eight c[4]) {
    const Eight v0 = loadEight(p), v1 = loadEight(p + 8), v2 = loadEight(p + 16);
    const Eight r = __builtin_shufflevector(v0, v1, 0, 3, 6, 9, 12, 15, 0, 0);
    const Eight g = __builtin_shufflevector(v0, v1, 1, 4, 7, 10, 13, 0, 0, 0);
    const Eight b = __builtin_shufflevector(v0, v1, 2, 5, 8, 11, 14, 0, 0, 0);
    c[1] = __builtin_shufflevector(r, v2, 0, 1, 2, 3, 4, 5, 10, 13);
    c[2] = __builtin_shufflevector(g, v2, 0, 1, 2, 3, 4, 8, 11, 14);
    c[3] = __builtin_shufflevector(b, v2, 0, 1, 2, 3, 4, 9, 12, 15);
}

// Eight blurred pixels of P floats each (4: ARGB; 3: R, G, B) as planes, R, G and B in c[1..3].
template <int P>
[[gnu::always_inline]] inline void loadBlurredEight(const float* p, Eight c[4]) {
    if constexpr (P == 4)
        loadPixelsEight(p, c);
    else
        loadColoursEight(p, c);
}

// The ARGB pixel of a blurred pixel of P floats (A 0 when it has none), for haloColor.
template <int P>
[[gnu::always_inline]] inline const float* blurredPixel(const float* p, float argb[4]) {
    if constexpr (P == 4) return p;
    argb[0] = 0.0f, argb[1] = p[0], argb[2] = p[1], argb[3] = p[2];
    return argb;
}

// haloColor of eight blurred pixels given as planes, with c and the warmth factors given as
// lanes (taken once outside a loop: the pixels written may alias the factors' floats). The green
// difference is taken in float: the difference of two floats rounded once through double is the
// float difference (double carries more than twice float's precision), so the bytes are
// haloColor's.
[[gnu::always_inline]] inline void haloColorEight(Eight r, Eight g, Eight b, Eight C, const Eight warmth[3], Eight out[3]) {
    const Eight Y = (eightOf(0.299f) * r + eightOf(0.587f) * g) + eightOf(0.114f) * b;
    const Eight Cb = ((b - Y) * eightOf(0.565f)) * C, Cr = ((r - Y) * eightOf(0.713f)) * C;
    out[0] = (Y + eightOf(1.403f) * Cr) * warmth[0];
    out[1] = ((Y - eightOf(0.344f) * Cb) - eightOf(0.714f) * Cr) * warmth[1];
    out[2] = (Y + eightOf(1.77f) * Cb) * warmth[2];
}

#pragma GCC diagnostic pop

}  // namespace qvlg
