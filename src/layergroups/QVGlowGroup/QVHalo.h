#pragma once
// What the glow and image radiance effects share: the blur radius that follows the render scale,
// the warmth factors and the colour step that turns a blurred pixel into the halo's colour.

#include <cstddef>
#include <cstdint>

#include "effects/QVPreprocessor.h"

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

}  // namespace qvlg
