#pragma once
// The per-pixel steps of the local brightness lift (qvlegacy::adaptiveLift) on rows of ARGB pixels:
// the luma the filter starts from, the filtered luma kept where the luma drives the lift, and the
// lift itself.

#include <cstddef>

namespace qvlegacy {

// The luma of the working values of n pixels of src (1 - x when `invert`, else x) less the shift
// o, into out, in the widest vectors the processor has.
void liftLumaRow(const float* src, float* out, std::size_t n, float o, bool invert);

// The one-pixel form, whose bytes every lane of liftLumaRow gives on every processor (a not-number
// made from two stays a not-number, whichever of them the sum passes on).
float liftLumaPixel(const float* s, float o, bool invert);

// out[k] = lumas[k] above the smallest normal float ? filtered[k] : 0, for n values: 0 drives no lift.
void liftDriveRow(const float* lumas, const float* filtered, float* out, std::size_t n);

// The lift of n pixels of src into R, G and B of dst (which may be src; dst's A stays): where the
// filtered luma f is above the smallest normal float, the gain m brightens (R, G, B times m, or
// times m + f (1 - m) `towardsFilter`) or, inverted, scales only the JFIF luma; the result is
// shifted back by o and clamped to [0, 1]. In the widest vectors the processor has.
void liftRow(const float* src, float* dst, const float* filtered, const float* gains, std::size_t n, float o,
             bool invert, bool towardsFilter);

// The one-pixel form, whose bytes every lane of liftRow gives on every processor.
void liftPixel(const float* s, float* d, float f, float m, float o, bool invert, bool towardsFilter);

}  // namespace qvlegacy
