#pragma once
// Colour toning sixteen pixels a vector, for processors with 512-bit vectors: only
// QVSplitToningEffect enters it, and only where hasSixteenLanes() (kernels/qvsimd.h) says the
// processor has them.

#include <cstddef>

namespace qvlg::toningsixteen {

// What the toning settles before the pixels: the highlight and shadow saturations, the highlight
// protection, balance and amount, the pure highlight colour K, and each tone's R, G and B hue
// readings (HueToValueAt's form and hue).
struct Settings {
    float sH, sS, p, bal, a;
    float K[3];
    int highForm[3], shadowForm[3];
    float highHue[3], shadowHue[3];
};

// The eight-lane form over m groups of sixteen pixels from src to dst, each lane with its
// operations.
void groups(const Settings& t, const float* src, float* dst, std::size_t m);

}  // namespace qvlg::toningsixteen
