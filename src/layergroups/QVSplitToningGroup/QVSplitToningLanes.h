#pragma once
// Colour toning (QVSplitToningEffect) on rows of ARGB pixels.

#include <cstddef>

namespace qvlg {

// What colour toning settles before the pixels.
struct ToningSettings {
    float hH, hS;        // highlight and shadow hue, 0 .. 1
    float sH, sS;        // highlight and shadow saturation
    float p, bal, a;     // highlight protection, balance and amount
    float K[3];          // the pure highlight colour, softened toward white by sH
    // The hue each tone (highlights, shadows) reads its R, G and B at, within [0, 1], and the
    // part of hueToValue's ramp it falls on there: 0 rising, 1 top, 2 falling, 3 bottom.
    float hue[2][3];
    int form[2][3];
};

// The settings of hues hH and hS (0 .. 1), saturations sH and sS, protection p, balance bal and
// amount a.
ToningSettings toningSettings(float hH, float hS, float sH, float sS, float p, float bal, float a);

// The n pixels of src into dst (which may be src), in the widest vectors the processor has. A
// passes through; R, G and B come out within [0, 1].
void toningRow(const ToningSettings& t, const float* src, float* dst, std::size_t n);

// The one-pixel form, whose bytes every lane of toningRow gives on every processor.
void toningPixel(const ToningSettings& t, const float* s, float* d);

}  // namespace qvlg
