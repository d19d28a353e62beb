#pragma once
// The glow's and image radiance's pixel loops on rows of ARGB pixels, written once for every vector
// width (QVHaloLanes.cpp), and their one-pixel forms, whose bytes every width gives. A blurred
// halo comes P floats a pixel: ARGB (4), or its colour lanes R, G, B (3).

#include <cstddef>

namespace qvlg {

// The bright pixels' colours of n pixels of src into bright as ARGB (0 where R + G + B is at most
// `limit`, A always 0).
void brightRow(const float* src, float* bright, std::size_t n, float limit);
void brightPixel(const float* s, float* d, float limit);

// The halo's colour (grey, tinted by the warmth factors) screened over n pixels of src into out
// (which may be src or the blurred row), A raised by `amount` as the colours are.
void screenRow(const float* src, const float* blurred, float* out, std::size_t n, float amount, const float warmth[3]);
void screenRowOfColours(const float* src, const float* blurred, float* out, std::size_t n, float amount,
                        const float warmth[3]);
// One pixel, its blurred pixel given as ARGB.
void screenPixel(const float* s, const float* blurred, float* o, float amount, const float warmth[3]);

// The halo's colour, its chroma rescaled by `saturation`, multiplied by gain[c] and limited to
// [0, 1], laid in overlay mode over n pixels of src into out (which may be src or the blurred row).
void overlayRow(const float* src, const float* blurred, float* out, std::size_t n, float amount, const float gain[4],
                float saturation);
void overlayRowOfColours(const float* src, const float* blurred, float* out, std::size_t n, float amount,
                         const float gain[4], float saturation);
void overlayPixel(const float* s, const float* blurred, float* o, float amount, const float gain[4], float saturation);

}  // namespace qvlg
