#pragma once
// Vibrance of the colour group (QVVibranceEffectS) on rows of ARGB pixels.

#include <cstddef>

namespace qvlg {

// Vibrance a (0 .. 0.75, one half at the slider's default) of the n pixels of src into dst (which
// may be src), in the widest vectors the processor has. A passes through.
void vibranceRow(float a, const float* src, float* dst, std::size_t n);

// The one-pixel form, whose bytes every lane of vibranceRow gives on every processor.
void vibrancePixel(float a, const float* s, float* d);

}  // namespace qvlg
