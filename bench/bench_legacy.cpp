// Every effect that only older documents bring back, at a middle setting on a 24-megapixel picture
// (6000 x 4000 ARGB floats), timed beside one plain copy of the picture (the memory floor). Prints
// each effect's time and its ratio to the copy, slowest ratios last in a short summary.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "effects/QVClassRegistry.h"
#include "layergroups/QVLayerGroups.h"
#include "BenchTiming.h"

namespace {

// One timed run unless the caller asks for more; the plain copy asks for three because every ratio
// is divided by it.
double bestMs(const std::function<void()>& f, int runs = 1) { return bench::bestMsAfterWarmUp(f, runs); }

// Builds a synthetic picture of four floats, 16 bytes, per pixel, so 6000 x 4000 takes 384,000,000
// bytes. The same size gives the same pixels, which keeps runs comparable.
QVImage::Ref picture(std::size_t w, std::size_t h) {
    auto* buf = static_cast<float*>(std::malloc(w * h * 16));
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            const float fx = static_cast<float>(x) / static_cast<float>(w),
                        fy = static_cast<float>(y) / static_cast<float>(h);
            float* p = buf + (y * w + x) * 4;
            // A sine of the squared distance from the top-left corner, shifted into 0..1. Its
            // bands narrow towards the bottom right, so the effects meet both smooth areas and
            // fine detail.
            const float ring = 0.5f + 0.5f * std::sin((fx * fx + fy * fy) * 300.0f);
            // Alpha comes first and is opaque. The colours stay within 0.1 to 0.9; at the top-left
            // corner ring is 0.5, giving 0.2, 0.15 and 0.45.
            p[0] = 1.0f;
            p[1] = 0.1f + 0.6f * fx + 0.2f * ring;
            p[2] = 0.1f + 0.7f * fx * fy + 0.1f * ring;
            p[3] = 0.2f + 0.5f * (1.0f - fy) * ring;
        }
    return QVImage::withBuffer(buf, w, h);
}

struct Case {
    const char* effect;
    // Keyed by the effect's own parameter names; parameters left out are not touched.
    std::map<std::string, float> values;  // a middle setting
};

// Keys must match exactly, including case ("highlights" in one effect, "Highlights" in another),
// because the lookup result is dereferenced unchecked.
const Case kCases[] = {
    {"QVNewHDRCompressionContrastEffect", {{"Contrast", 50}}},
    {"QVNewHDRCompressionSmartContrastEffect", {{"Smart", 50}}},
    {"QVNewHDRCompressionAdaptiveEffect", {{"Adaptive", 50}}},
    {"QVTonalMappingEffect", {{"Scale", 50}}},
    {"QVHDRTonalEffect", {{"Vibrance_2", 50}}},
    {"QVHDRExposureEffect", {{"Exposure", 50}}},
    {"QVExposureEffect", {{"Exposure", 50}}},
    {"QVSoftContrastEffect", {{"SoftContrast", 50}}},
    {"QVHighlightsEffect", {{"highlights", 50}}},
    {"QVTonalMapEffect", {{"Highlights", 50}, {"Shadows", 50}}},
    {"QVWhitesBlacksEffect", {{"Whites", 50}, {"Blacks", 50}}},
    {"QVGammaEffect", {{"Gamma", 50}}},
    {"QVShadowsEffect", {{"shadows", 50}}},
    {"QVHDRHighlightsShadowsEffect", {{"Highlights", 50}, {"Shadows", 50}}},
    {"QVSmartContrastEffect", {{"Highlights", 50}, {"Midtones", 50}, {"Shadows", 50}}},
    {"QVSharpenEffect", {{"Amount", 50}}},
    {"QVDeJPEGEffect", {{"Amount", 50}}},
    {"QVBiColorEffect", {{"opacity", 50}}},
    {"QVComplexBleachEffect", {{"bleachOpacity", 50}}},
    {"QVZoomBlurEffect", {{"Amount", 50}}},
    {"QVGrainEffect", {{"Amount", 50}}},
    {"QVTonalContrastEffect", {{"Highlights", 50}, {"Midtones", 50}, {"Shadows", 50}}},
    {"QVTonalContrastGlobalEffect", {{"Midtones", 50}, {"MidtonesM", 50}}},
    {"QVStructureEffect", {{"LStructureAmountGlobal", 75}}},
    {"QVMicroStructureEffect", {{"AmountM", 50}}},
    {"QVClarityEffect", {{"Clarity", 50}}},
};

}  // namespace

int main(int argc, char** argv) {
    // Has to come before the loop, which creates effects by class name.
    QVRegisterLayerGroupClasses();
    const std::size_t w = 6000, h = 4000;
    const QVImage::Ref input = picture(w, h);
    input->setMaxHDR(1.0f);
    // Target of the plain copy first, then of every effect, so no timing includes allocating it.
    const QVImage::Ref output = input->copy();
    const double copy = bestMs([&] { std::memcpy(output->data(), input->data(), w * h * 16); }, 3);
    std::printf("picture %zu x %zu ARGB float; plain copy %.2f ms\n", w, h, copy);

    std::vector<std::pair<double, std::string>> ratios;
    for (const auto& c : kCases) {
        // An optional first argument limits the run to the one effect with exactly that class
        // name.
        if (argc > 1 && std::string(argv[1]) != c.effect) continue;
        QVEffect::Ref e = QVMakeEffect(c.effect);
        if (!e) {
            std::printf("%-40s not registered\n", c.effect);
            continue;
        }
        for (const auto& [key, v] : c.values) e->parameterForKey(key)->setValue(v);
        // Set up afresh for each effect and outside the timed call, so this preparation is not
        // counted.
        QVPreprocessor pre;
        pre.setImage(input, nullptr, qv::Size{double(w), double(h)}, qv::Rect{0, 0, double(w), double(h)},
                     QVDefaultCamData());
        const double ms = bestMs([&] { e->processImage(input, output, nullptr, pre); });
        std::printf("%-40s %9.1f ms   %6.1f copies\n", c.effect, ms, ms / copy);
        // Shows each row as soon as it is measured, even when the output goes to a file or pipe.
        std::fflush(stdout);
        ratios.emplace_back(ms / copy, c.effect);
    }
    // Sorting through reverse iterators leaves the largest ratio first: 2.0, 9.5, 4.1 becomes 9.5,
    // 4.1, 2.0.
    std::sort(ratios.rbegin(), ratios.rend());
    std::printf("slowest:");
    for (std::size_t i = 0; i < std::min<std::size_t>(3, ratios.size()); ++i)
        std::printf(" %s %.1f copies%s", ratios[i].second.c_str(), ratios[i].first, i + 1 < 3 ? ";" : "\n");
    return 0;
}
