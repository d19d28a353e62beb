// Colour toning written once for every vector width: Highway compiles this file once per
// instruction set and toningRow picks the processor's best at run time.
#undef HWY_TARGET_INCLUDE
// Highway's foreach_target.h includes the file named here again for each instruction set, so this
// path must follow the file if it moves.
#define HWY_TARGET_INCLUDE "layergroups/QVSplitToningGroup/QVSplitToningLanes.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#include "kernels/Lanes-inl.h"
#include "layergroups/QVAdjustmentLanes-inl.h"
#include "layergroups/QVSplitToningGroup/QVSplitToningLanes.h"

// Highway applies the current target's instruction set to the code between this and
// HWY_AFTER_NAMESPACE, so the vector code has to stay inside the pair.
HWY_BEFORE_NAMESPACE();
namespace qvlg::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;
using qv::kern::HWY_NAMESPACE::Clamp01;

// toningPixel lane by lane. Clamped channels always give a finite HSL, so the one-pixel form's
// check for one never fires here.
void ToningRow(const ToningSettings& t, const float* src, float* dst, std::size_t n) {
    const hn::ScalableTag<float> d;
    using V = hn::Vec<decltype(d)>;
    const V one = hn::Set(d, 1.0f), half = hn::Set(d, 0.5f), six = hn::Set(d, 6.0f);
    const V keepH = hn::Set(d, 1.0f - t.sH), keepS = hn::Set(d, 1.0f - t.sS), A = hn::Set(d, t.a);
    const V tilt = hn::Set(d, 2.0f * t.bal - 1.0f), reach = hn::Set(d, 1.5f);
    const V wR = hn::Set(d, 0.299f), wG = hn::Set(d, 0.587f), wB = hn::Set(d, 0.114f);
    // The tone saturations for highlights and shadows. The first can reach 1.125, which may push a
    // tone colour outside 0..1; the clamp at the end of the pixel brings the result back.
    const float F[2] = {1.5f * t.sH, t.sS};
    auto luma = [&](V r, V g, V b) { return hn::Add(hn::Add(hn::Mul(wR, r), hn::Mul(wG, g)), hn::Mul(wB, b)); };
    // The tone colour of each lane's lightness l, at saturation F[k]: hslToRGB at the tone's hues.
    auto tone = [&](int k, V l, V T[3]) {
        // Without saturation the tone is a plain grey of the same lightness, whatever the hue.
        if (F[k] == 0.0f) {
            T[0] = T[1] = T[2] = l;
            return;
        }
        const V s = hn::Set(d, F[k]);
        // The usual HSL limits: q is the highest and p the lowest channel value for this
        // lightness. With l = 0.4 and s = 0.5, q is 0.6 and p is 0.2.
        const V q = hn::IfThenElse(hn::Lt(l, half), hn::Mul(l, hn::Add(one, s)), hn::Sub(hn::Add(l, s), hn::Mul(l, s)));
        const V p = hn::Sub(hn::Mul(hn::Set(d, 2.0f), l), q);
        for (int c = 0; c < 3; ++c) {
            const float x = t.hue[k][c];
            // The hue is the same for every pixel, so the branch is chosen by the settings and no
            // lane needs a mask: rising, at q, falling or at p.
            switch (t.form[k][c]) {
                case 0: T[c] = hn::Add(p, hn::Mul(hn::Mul(hn::Sub(q, p), six), hn::Set(d, x))); break;
                case 1: T[c] = q; break;
                case 2: T[c] = hn::Add(p, hn::Mul(hn::Mul(hn::Sub(q, p), hn::Set(d, 2.0f / 3.0f - x)), six)); break;
                default: T[c] = p;
            }
        }
    };
    qv::kern::HWY_NAMESPACE::ForEachPixelVector(d, src, dst, n, [&](V, V& r, V& g, V& b) {
        const V in[3] = {Clamp01(d, r), Clamp01(d, g), Clamp01(d, b)};
        V h, sat, l;
        RgbToHsl(d, in[0], in[1], in[2], h, sat, l);
        // The luminance to be kept, measured before any tinting.
        const V Y0 = luma(in[0], in[1], in[2]);
        // The highlight share. At neutral balance it climbs from 0 at Y0 = 1/6 to 1 at Y0 = 5/6. A
        // bal of 0.7 moves its midpoint from 0.5 down to about 0.23, so more of the picture counts
        // as highlights.
        const V w = Clamp01(d, hn::Add(hn::Add(tilt, hn::Mul(reach, hn::Sub(Y0, half))), half));
        V TH[3], TS[3], mix[3];
        tone(0, l, TH);
        tone(1, l, TS);
        for (int c = 0; c < 3; ++c) {
            // The pixel's own saturation protects its colour: a grey takes the tone fully, a fully
            // saturated pixel keeps its channels. The next step lets through only the share sH.
            // For a grey of 0.5 with sH = 0.3, a tone channel of 0.725 ends at 0.5675.
            const V uh = hn::Add(TH[c], hn::Mul(sat, hn::Sub(in[c], TH[c])));
            const V hi = hn::Add(uh, hn::Mul(hn::Sub(in[c], uh), keepH));
            const V us = hn::Add(TS[c], hn::Mul(sat, hn::Sub(in[c], TS[c])));
            const V sh = hn::Add(us, hn::Mul(hn::Sub(in[c], us), keepS));
            mix[c] = hn::Add(sh, hn::Mul(hn::Sub(hi, sh), w));
        }
        // Only the chroma of the mix is used. Joined with Y0 below, it gives the tinted colour the
        // input's luminance.
        const V Cb = hn::Add(hn::Sub(hn::Mul(hn::Set(d, -0.1687f), mix[0]), hn::Mul(hn::Set(d, 0.3313f), mix[1])),
                             hn::Mul(half, mix[2]));
        const V Cr = hn::Sub(hn::Sub(hn::Mul(half, mix[0]), hn::Mul(hn::Set(d, 0.4187f), mix[1])),
                             hn::Mul(hn::Set(d, 0.0813f), mix[2]));
        V X[3] = {hn::Add(Y0, hn::Mul(hn::Set(d, 1.402f), Cr)),
                  hn::Sub(hn::Sub(Y0, hn::Mul(hn::Set(d, 0.34414f), Cb)), hn::Mul(hn::Set(d, 0.71414f), Cr)),
                  hn::Add(Y0, hn::Mul(hn::Set(d, 1.772f), Cb))};
        if (t.p < 1.0f)
            for (int c = 0; c < 3; ++c) {
                // The pull toward K grows with the square of the luminance, so it hardly touches
                // dark pixels: with p = 0 and sH = 0.45 it is 0.36 at Y0 = 0.9 but 0.0045 at 0.1.
                const V toward = hn::Add(X[c], hn::Mul(hn::Mul(hn::Sub(hn::Set(d, t.K[c]), X[c]), Y0), Y0));
                X[c] = hn::Add(X[c], hn::Mul(hn::Mul(hn::Sub(toward, X[c]), hn::Set(d, 1.0f - t.p)), hn::Set(d, t.sH)));
            }
        // With an amount of 0 this still returns the clamped input, not the raw one.
        r = Clamp01(d, hn::Add(in[0], hn::Mul(hn::Sub(X[0], in[0]), A)));
        g = Clamp01(d, hn::Add(in[1], hn::Mul(hn::Sub(X[1], in[1]), A)));
        b = Clamp01(d, hn::Add(in[2], hn::Mul(hn::Sub(X[2], in[2]), A)));
    });
}

}  // namespace qvlg::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include <algorithm>
#include <cmath>

#include "layergroups/QVAdjustmentSupport.h"

namespace qvlg {

// Builds the table of per-target versions that toningRow chooses from. This part sits under
// HWY_ONCE because its functions would otherwise be defined once per instruction set.
HWY_EXPORT(ToningRow);

ToningSettings toningSettings(float hH, float hS, float sH, float sS, float p, float bal, float a) {
    ToningSettings t{hH, hS, sH, sS, p, bal, a, {1, 1, 1}, {}, {}};
    if (p < 1.0f) {
        float h6 = 6.0f * hH;
        while (h6 >= 6.0f) h6 -= 6.0f;
        while (h6 < 0.0f) h6 += 6.0f;
        // h6 lies in [0, 6), so i names the sixth of the colour wheel and f the position within
        // it. A hue of 0.1 gives i = 0, f = 0.6 and the pure colour (1, 0.6, 0); with sH = 0.3, K
        // becomes (1, 0.88, 0.7).
        const int i = static_cast<int>(h6);
        const float f = h6 - static_cast<float>(i);
        const float P[6][3] = {{1, f, 0}, {1 - f, 1, 0}, {0, 1, f}, {0, 1 - f, 1}, {f, 0, 1}, {1, 0, 1 - f}};
        for (int c = 0; c < 3; ++c) t.K[c] = 1.0f + (P[std::min(i, 5)][c] - 1.0f) * sH;
    }
    // hueToValue's wraps and branches, taken once for every pixel.
    const float hues[2] = {hH, hS};
    for (int k = 0; k < 2; ++k)
        for (int c = 0; c < 3; ++c) {
            // Red, green and blue read the same curve a third of a turn apart. A hue of 0.25 gives
            // 0.583, 0.25 and, after wrapping, 0.917, hence forms 2, 1 and 3.
            float x = c == 0 ? hues[k] + 1.0f / 3.0f : (c == 1 ? hues[k] : hues[k] - 1.0f / 3.0f);
            if (x < 0) x += 1;
            if (x > 1) x -= 1;
            t.hue[k][c] = x;
            t.form[k][c] = x < 1.0f / 6.0f ? 0 : (x < 0.5f ? 1 : (x < 2.0f / 3.0f ? 2 : 3));
        }
    return t;
}

void toningRow(const ToningSettings& t, const float* src, float* dst, std::size_t n) {
    HWY_DYNAMIC_DISPATCH(ToningRow)(t, src, dst, n);
}

namespace {

// HSL tone colour at the pixel's lightness.
void toneColor(float hue, float F, float L, float T[3]) {
    if (F == 0.0f) {
        T[0] = T[1] = T[2] = L;
        return;
    }
    hslToRGB(HSLT<float>{hue, F, L}, T, T + 1, T + 2);
}

}  // namespace

// The one-pixel form of ToningRow, with the same steps and constants, so a change to one belongs
// in the other as well. All channels are read before the first write, so d may be s.
void toningPixel(const ToningSettings& t, const float* s, float* d) {
    const float in[3] = {clamp01(s[1]), clamp01(s[2]), clamp01(s[3])};
    d[0] = s[0];
    const HSLT<float> hsl = rgbToHSL(in[0], in[1], in[2]);
    // Without a usable HSL value the pixel is left untinted, though still clamped.
    if (!std::isfinite(hsl.h) || !std::isfinite(hsl.s) || !std::isfinite(hsl.l)) {
        d[1] = in[0], d[2] = in[1], d[3] = in[2];
        return;
    }
    const float Y0 = luma(in[0], in[1], in[2]);
    const float w = clamp01((2.0f * t.bal - 1.0f) + 1.5f * (Y0 - 0.5f) + 0.5f);
    float TH[3], TS[3];
    toneColor(t.hH, 1.5f * t.sH, hsl.l, TH);
    toneColor(t.hS, t.sS, hsl.l, TS);
    float m[3];
    for (int c = 0; c < 3; ++c) {
        const float uh = TH[c] + hsl.s * (in[c] - TH[c]);
        const float hi = uh + (in[c] - uh) * (1.0f - t.sH);
        const float us = TS[c] + hsl.s * (in[c] - TS[c]);
        const float sh = us + (in[c] - us) * (1.0f - t.sS);
        m[c] = sh + (hi - sh) * w;
    }
    const float Cb = -0.1687f * m[0] - 0.3313f * m[1] + 0.5f * m[2];
    const float Cr = 0.5f * m[0] - 0.4187f * m[1] - 0.0813f * m[2];
    float X[3] = {Y0 + 1.402f * Cr, Y0 - 0.34414f * Cb - 0.71414f * Cr, Y0 + 1.772f * Cb};
    // Written out in the same order of operations as ToningRow; simplifying one of them alone can
    // make the last bits differ.
    if (t.p < 1.0f)
        for (int c = 0; c < 3; ++c) X[c] = X[c] + ((X[c] + (t.K[c] - X[c]) * Y0 * Y0) - X[c]) * (1.0f - t.p) * t.sH;
    for (int c = 0; c < 3; ++c) d[c + 1] = clamp01(in[c] + (X[c] - in[c]) * t.a);
}

}  // namespace qvlg
#endif
