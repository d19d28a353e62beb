// How much each slider of a new document's bottom layer changes the picture at either end of its
// range, measured on a shared bracket merged by the merge engine, at most 1200 pixels on the long
// side by default (the shared sets are 1080 x 720, about the size of a fitted preview). Every slider moves alone from its
// default to its minimum, then to its maximum, and the layer's whole picture (the layer
// controller's full-size render) is compared with the picture at default values. A last row moves
// the three Tone Mapping sliders together to +80. A slider that works only beside another (a
// master slider that gates it, or a second slider without which it has nothing to move) gets a
// second row measured with that other slider set, against the picture with that setting alone.
//
//   bench_slider_effects [set] [long side]     set: Flowers, OldHouse or SeaRock (default SeaRock)
//
// Columns, for each end: mean |change| of R, G and B in percent of the display range; the share of
// pixels whose luma changed by more than 2/255 (a change a viewer sees); the mean change of luma
// over the brightest tenth of the default picture, in percent (signed: negative darkens). No peer
// tool: the figures are what the sliders do, to be read beside what each slider promises.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <string>
#include <vector>

#include "BenchMergedFrame.h"
#include "effects/QVCustomCellParameter.h"
#include "effects/QVUIElementParameter.h"
#include "foundation/Dispatch.h"
#include "layergroups/QVLayerGroups.h"
#include "layers/QVLayerController.h"
#include "layercore/QVImageProcessingQueue.h"

namespace {

void drain(qv::MainQueue& main) {
    for (int i = 0; i < 100; ++i) {
        runSynchronouslyOnImageProcessingQueue([] {});
        if (main.pump() == 0 && !main.hasPending()) return;
    }
}

float luma(const float* p) { return 0.299f * p[1] + 0.587f * p[2] + 0.114f * p[3]; }
float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

struct Change {
    double meanAbs = 0, visible = 0, brightest = 0;
};

Change compare(const QVImage& base, const QVImage& moved, const std::vector<std::size_t>& brightest) {
    Change c;
    const std::size_t n = base.imageWidth() * base.imageHeight();
    if (moved.imageWidth() * moved.imageHeight() != n) return {NAN, NAN, NAN};
    const float* a = base.data();
    const float* b = moved.data();
    double sum = 0;
    std::size_t visible = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const float* pa = a + 4 * i;
        const float* pb = b + 4 * i;
        for (int k = 1; k < 4; ++k) sum += std::fabs(clamp01(pb[k]) - clamp01(pa[k]));
        visible += std::fabs(clamp01(luma(pb)) - clamp01(luma(pa))) > 2.0f / 255.0f ? 1 : 0;
    }
    double bright = 0;
    for (std::size_t i : brightest) bright += clamp01(luma(b + 4 * i)) - clamp01(luma(a + 4 * i));
    c.meanAbs = 100.0 * sum / (3.0 * double(n));
    c.visible = 100.0 * double(visible) / double(n);
    c.brightest = brightest.empty() ? 0 : 100.0 * bright / double(brightest.size());
    return c;
}

// What a slider needs set beside it to change anything, by identifier.
const std::vector<std::pair<std::string, std::vector<std::pair<std::string, float>>>>& companions() {
    static const std::vector<std::pair<std::string, std::vector<std::pair<std::string, float>>>> list = {
        {"QVNewHDRCompressionMStructureEffect_MicroStructureR", {{"QVNewHDRCompressionMStructureEffect_MicroStructure", 100}}},
        {"QVSmartBlurEffect_Amount", {{"QVSmartBlurEffect_Large", 100}}},
        {"QVDepthEffect_Smooth1", {{"QVDepthEffect_Amount1", 100}}},
        {"QVDepthEffect_Threshold1", {{"QVDepthEffect_Amount1", 100}}},
        {"QVDepthEffect_Saturation1", {{"QVDepthEffect_Amount1", 100}}},
        {"QVDepthEffect_GlowWarmth1", {{"QVDepthEffect_Amount1", 100}}},
        {"QVDetailsEffect_Masking", {{"QVDetailsEffect_Overall_Small_Detail", 100}}},
        {"QVGlowEffect_Smooth", {{"QVGlowEffect_Amount", 100}}},
        {"QVGlowEffect_Threshold", {{"QVGlowEffect_Amount", 100}}},
        {"QVGlowEffect_GlowWarmth", {{"QVGlowEffect_Amount", 100}}},
        {"QVToolGraduatedNaturalDensityEffect_Blend",
         {{"QVToolGraduatedNaturalDensityEffect_Upper", 100}, {"QVToolGraduatedNaturalDensityEffect_Lower", -100}}},
        {"QVToolGraduatedNaturalDensityEffect_Shift",
         {{"QVToolGraduatedNaturalDensityEffect_Upper", 100}, {"QVToolGraduatedNaturalDensityEffect_Lower", -100}}},
        {"QVToolGraduatedNaturalDensityEffect_Rotation",
         {{"QVToolGraduatedNaturalDensityEffect_Upper", 100}, {"QVToolGraduatedNaturalDensityEffect_Lower", -100}}},
        {"QVSplitToningEffect_HighlightsHue", {{"QVSplitToningEffect_HighlightsSaturation", 100}}},
        {"QVSplitToningEffect_HighlightsProt", {{"QVSplitToningEffect_HighlightsSaturation", 100}}},
        {"QVSplitToningEffect_ShadowsHue", {{"QVSplitToningEffect_ShadowsSaturation", 100}}},
        {"QVSplitToningEffect_Balance",
         {{"QVSplitToningEffect_HighlightsSaturation", 100}, {"QVSplitToningEffect_ShadowsSaturation", 100}}},
        {"QVSplitToningEffect_Amount", {{"QVSplitToningEffect_HighlightsSaturation", 100}}},
        {"QVVignetteEffect_Midpoint", {{"QVVignetteEffect_Amount", -100}}},
        {"QVVignetteEffect_Roundness", {{"QVVignetteEffect_Amount", -100}}},
        {"QVVignetteEffect_Feather", {{"QVVignetteEffect_Amount", -100}}},
    };
    return list;
}

bool isSlider(const QVParameter& p) {
    if (p.identifier().empty() || p.isHidden()) return false;
    if (dynamic_cast<const QVUIElementParameter*>(&p) || dynamic_cast<const QVCustomCellParameter*>(&p)) return false;
    return p.maxValue() > p.minValue();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string set = argc > 1 ? argv[1] : "SeaRock";
    const double longSide = argc > 2 ? std::max(64.0, std::atof(argv[2])) : 1200.0;
    qv::MainQueue main("bench-main");
    main.useManualClock(true);
    QVSetLayersMainQueue(&main);
    QVRegisterLayerGroupClasses();
    QVLayerController::registerArchiveClasses();

    QVImage::Ref merged = bench::engineMerge(set);
    if (!merged) return 1;
    QVImage::Ref image = merged->QVImageConstrainedToSize(qv::Size{longSide, longSide});
    if (!image) return 1;
    const double w = double(image->imageWidth()), h = double(image->imageHeight());

    auto controller = QVLayerController::make();
    controller->setImage(image);
    controller->setProcessRect({0, 0, w, h}, {w, h});
    drain(main);
    const auto layer = controller->layers().front();
    const auto render = [&]() -> QVImage::Ref {
        drain(main);
        QVImage::Ref out;
        std::string why;
        if (!controller->getFullsizeOutputImage(&out, false, &why) || !out) {
            std::fprintf(stderr, "render failed: %s\n", why.c_str());
            std::exit(1);
        }
        drain(main);
        return out;
    };
    const QVImage::Ref base = render();
    // The brightest tenth of the default picture (a sky, where the set has one).
    const std::size_t n = base->imageWidth() * base->imageHeight();
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::nth_element(order.begin(), order.begin() + std::ptrdiff_t(n - n / 10), order.end(),
                     [&](std::size_t a, std::size_t b) { return luma(base->data() + 4 * a) < luma(base->data() + 4 * b); });
    const std::vector<std::size_t> brightest(order.begin() + std::ptrdiff_t(n - n / 10), order.end());

    std::printf("%s merged, %.0f x %.0f; the bottom layer of a new document, each slider alone\n", set.c_str(), w, h);
    std::printf("%-16s %-22s %-52s %6s %6s %6s |%7s %7s %8s |%7s %7s %8s\n", "group", "slider", "identifier", "min", "max",
                "def", "mean%", "seen%", "bright%", "mean%", "seen%", "bright%");
    const auto row = [](const std::string& group, const std::string& name, const std::string& id, double mn, double mx,
                        double def, const Change& lo, const Change& hi) {
        std::printf("%-16s %-22s %-52s %6.0f %6.0f %6.0f |%7.2f %7.1f %8.2f |%7.2f %7.1f %8.2f\n", group.c_str(),
                    name.c_str(), id.c_str(), mn, mx, def, lo.meanAbs, lo.visible, lo.brightest, hi.meanAbs, hi.visible,
                    hi.brightest);
    };
    for (const auto& group : layer->groups()) {
        for (const auto& effect : group->effects())
            for (const auto& p : effect->parameters()) {
                if (!isSlider(*p)) continue;
                const float def = p->value();
                Change ends[2];
                const float values[2] = {p->minValue(), p->maxValue()};
                for (int e = 0; e < 2; ++e) {
                    if (values[e] == def) continue;
                    p->setValue(values[e]);
                    ends[e] = compare(*base, *render(), brightest);
                }
                p->setValue(def);
                row(group->name() + (group->enabled() ? "" : " (off)"), p->name(), p->identifier(), p->minValue(),
                    p->maxValue(), def, ends[0], ends[1]);
                // Beside the slider it needs: the picture with the companions set is the base.
                for (const auto& [id, with] : companions()) {
                    if (id != p->identifier()) continue;
                    std::vector<std::pair<QVParameter::Ref, float>> set;
                    std::string label = "  with";
                    for (const auto& [otherId, value] : with)
                        for (const auto& other : effect->parameters())
                            if (other->identifier() == otherId) {
                                set.emplace_back(other, other->value());
                                other->setValue(value);
                                label += " " + other->name() + " " + std::to_string(int(value));
                            }
                    const QVImage::Ref companionBase = render();
                    Change beside[2];
                    for (int e = 0; e < 2; ++e) {
                        if (values[e] == def) continue;
                        p->setValue(values[e]);
                        beside[e] = compare(*companionBase, *render(), brightest);
                    }
                    p->setValue(def);
                    for (auto& [other, value] : set) other->setValue(value);
                    row("", label, p->identifier(), p->minValue(), p->maxValue(), def, beside[0], beside[1]);
                }
            }
    }
    drain(main);
    // The whole Tone Mapping group moved up together.
    for (const auto& group : layer->groups()) {
        if (group->identifier() != "QVNewHDRCompressionGroup") continue;
        std::vector<std::pair<QVParameter::Ref, float>> moved;
        for (const auto& effect : group->effects())
            for (const auto& p : effect->parameters())
                if (isSlider(*p) && effect->archiveClassName() == "QVNewHDRCompressionEffect") {
                    moved.emplace_back(p, p->value());
                    p->setValue(80);
                }
        const Change c = compare(*base, *render(), brightest);
        row(group->name(), "all three at +80", "QVNewHDRCompressionEffect_*", -100, 100, 0, Change{}, c);
        for (auto& [p, v] : moved) p->setValue(v);
    }
    drain(main);
    QVSetLayersMainQueue(nullptr);
    return 0;
}
