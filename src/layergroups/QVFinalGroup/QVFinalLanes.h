#pragma once
// The layer's mix over the picture below it (QVFinalEffect::composite) on rows of ARGB pixels.

#include <cstddef>

namespace qvlg {

// Every channel of the n pixels of out, A included, as clamp01(base + (out - base) f) with the
// pixel's own factor f, which `factors` holds four times a pixel (once for each channel), in the
// widest vectors the processor has.
void finalMixRow(const float* base, float* out, const float* factors, std::size_t n);

// The one-pixel form, whose bytes every lane of finalMixRow gives on every processor.
void finalMixPixel(const float* base, float* out, float f);

}  // namespace qvlg
