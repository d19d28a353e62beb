#pragma once
// The vignette's darkening, whitening and inner light (QVVignetteEffect) on rows of ARGB pixels.

#include <cstddef>
#include <cstdint>

namespace qvlg {

// The tables the darkening reads, each of `entries` floats: V the darkness curve's inverse,
// `outputs` its last step at scale 0.9 and offset 0.5 (ExposureOutputs), `atOne` the results at
// factor one, which a pixel wholly inside the shape (mask byte 0) reads straight away.
struct DarkeningTables {
    const float* V;
    const float* outputs;
    const float* atOne;
    int entries;
};

// CExposure::apply(c, 1 - absA * (mask byte / 255), 0.9, 0.5) of each colour c of the n pixels
// of src into dst (which may be src), in the widest vectors the processor has; A keeps what dst
// holds. absA must be finite, or a mask byte of 0 does not give a factor of one.
void vignetteDarkenRow(const DarkeningTables& tables, const std::uint8_t* mask, float absA, const float* src,
                       float* dst, std::size_t n);

// The inner light g (0.5 plus the centre brightness ib, ib above 0) of every channel of the n
// pixels of src into dst (which may be src): the curve 2 g v + (1 - 2 g) v v spread about 0.5 by
// 1 + 0.35 ib, taken in by 1 - (mask byte / 255) and clamped to [0, 1]. In the widest vectors the
// processor has.
void vignetteInnerLightRow(float g, float ib, const std::uint8_t* mask, const float* src, float* dst, std::size_t n);

// The one-pixel form, whose bytes every lane of vignetteInnerLightRow gives on every processor.
void vignetteInnerLightPixel(float g, float ib, std::uint8_t mask, const float* s, float* d);

// The whitening 1 - (1 - c)(1 - d) in double of each colour c of the n pixels of src into dst
// (which may be src), d = absA * (mask byte / 255) in float; A keeps what dst holds. In the widest
// vectors the processor has.
void vignetteWhitenRow(const std::uint8_t* mask, float absA, const float* src, float* dst, std::size_t n);

// The one-pixel form, whose bytes every lane of vignetteWhitenRow gives on every processor.
void vignetteWhitenPixel(std::uint8_t mask, float absA, const float* s, float* d);

}  // namespace qvlg
