// Colour toning, the tone curve and the colour filter's mix, each written once for all vector
// widths, on every instruction set this processor runs: the bytes of their one-pixel forms.

#include <cmath>
#include <string>
#include <vector>

#include "EveryTargetRows.h"
#include "layergroups/QVColorFilterGroup/QVChannelsLanes.h"
#include "layergroups/QVCurveGroup/QVCurveLanes.h"
#include "layergroups/QVCurveGroup/QVToneCurve.h"
#include "layergroups/QVSplitToningGroup/QVSplitToningLanes.h"

namespace {

using everytarget::Kernel;

TEST(WrittenOnceForEveryTarget, ColourToningGivesTheBytesOfItsOnePixelFormOnEveryTarget) {
    struct Setting {
        float hH, hS, sH, sS, p, bal, a;
    };
    // Hues that put each of R, G and B on every part of the hue ramp; either tone off (no
    // saturation); protection off (1) and on; balance and amount over their ranges.
    const Setting settings[] = {{0.0f, 0.6f, 0.375f, 0.225f, 1.0f, 0.5f, 1.0f},
                                {0.1f, 0.3f, 0.75f, 0.0f, 0.2f, 0.3f, 0.5f},
                                {0.55f, 0.95f, 0.0f, 0.75f, 0.6f, 0.7f, 1.0f},
                                {232.0f / 360.0f, 220.0f / 360.0f, 0.39f, 0.75f, 0.0f, 0.62f, 0.22f},
                                {0.75f, 1.0f / 6.0f, 0.5f, 0.5f, 0.48f, 0.42f, 0.0f}};
    std::vector<Kernel> kernels;
    for (const Setting& s : settings) {
        const qvlg::ToningSettings t = qvlg::toningSettings(s.hH, s.hS, s.sH, s.sS, s.p, s.bal, s.a);
        kernels.push_back({"colour toning at hues " + std::to_string(s.hH) + " and " + std::to_string(s.hS),
                           [t](const float* src, float* dst, std::size_t n) { qvlg::toningRow(t, src, dst, n); },
                           [t](const float* src, float* dst) { qvlg::toningPixel(t, src, dst); }});
    }
    everytarget::expectOnePixelBytesOnEveryTarget(kernels);
}

TEST(WrittenOnceForEveryTarget, ToneCurveGivesTheBytesOfItsOnePixelFormOnEveryTarget) {
    // The identity curve's own table, and tables of other lengths whose entries leave [0, 1] (the
    // master's are clamped before the colours' are read) and differ from colour to colour.
    const QVToneCurveTable::Ref identity = QVToneCurve::identity()->tableWithNumberOfElements(65535);
    auto wavy = [](std::size_t last, float phase) {
        std::vector<float> v(last + 2);
        for (std::size_t i = 0; i < v.size(); ++i) {
            const float x = static_cast<float>(i) / static_cast<float>(last);
            v[i] = x + 0.3f * std::sin(9.0f * x + phase);
        }
        return v;
    };
    const std::vector<float> m1 = wavy(1000, 0.0f), r1 = wavy(1000, 1.0f), g1 = wavy(1000, 2.0f), b1 = wavy(1000, 3.0f);
    const std::vector<float> m2 = wavy(65534, 0.5f);
    const qvlg::CurveTables tables[] = {
        {identity->elements(), {identity->elements(), identity->elements(), identity->elements()},
         static_cast<float>(identity->numElements() - 1)},
        {m1.data(), {r1.data(), g1.data(), b1.data()}, 1000.0f},
        {m2.data(), {identity->elements(), m2.data(), identity->elements()}, 65534.0f}};
    std::vector<Kernel> kernels;
    for (const qvlg::CurveTables& t : tables)
        kernels.push_back({"tone curve of " + std::to_string(t.last + 1) + " steps",
                           [t](const float* src, float* dst, std::size_t n) { qvlg::curveRow(t, src, dst, n); },
                           [t](const float* src, float* dst) { qvlg::curvePixel(t, src, dst); }});
    everytarget::expectOnePixelBytesOnEveryTarget(kernels);
}

TEST(WrittenOnceForEveryTarget, ColourFilterGivesTheBytesOfItsOnePixelFormOnEveryTarget) {
    struct Setting {
        float luminance[6], saturation[6];
    };
    // Untouched (every factor 1), darker and lighter bands side by side, and each band's extremes.
    const Setting settings[] = {{{1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1}},
                                {{0.0f, 1.7f, 2.0f, 0.3f, 3.0f, 1.0f}, {2.0f, 0.0f, 1.0f, 0.5f, 1.5f, 1.2f}},
                                {{2.0f, 0.0f, 0.6f, 2.0f, 0.0f, 1.4f}, {0.0f, 2.0f, 0.2f, 1.9f, 0.0f, 2.0f}}};
    std::vector<Kernel> kernels;
    for (const Setting& s : settings) {
        const qvlg::ChannelsTables t = qvlg::channelsTables(s.luminance, s.saturation);
        kernels.push_back({"colour filter with red at " + std::to_string(s.luminance[0]),
                           [t](const float* src, float* dst, std::size_t n) { qvlg::channelsRow(t, src, dst, n); },
                           [t](const float* src, float* dst) { qvlg::channelsPixel(t, src, dst); }});
    }
    everytarget::expectOnePixelBytesOnEveryTarget(kernels);
}

}  // namespace
