#pragma once
// HSV (hue in sixths) back to R, G, B by the six-sector rule, written out for the formula tests
// that work an effect's colour steps out by hand.

namespace hsv_by_hand {

inline void fromHSV(float h, float s, float v, float* rgb) {
    if (!(s > 0)) {
        rgb[0] = rgb[1] = rgb[2] = v;
        return;
    }
    while (h >= 6) h -= 6;
    while (h < 0) h += 6;
    const int n = int(h);
    const float f = h - float(n), p = (1 - s) * v, q = (1 - s * f) * v, t = (1 - s * (1 - f)) * v;
    const float sectors[6][3] = {{v, t, p}, {q, v, p}, {p, v, t}, {p, q, v}, {t, p, v}, {v, p, q}};
    for (int k = 0; k < 3; ++k) rgb[k] = sectors[n][k];
}

}  // namespace hsv_by_hand
