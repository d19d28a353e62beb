// The preset browser's cost against one full-size render, on a 24 MP document:
//   library: scanning a library of 500 presets in 20 user groups (files, order) and computing
//     their identifiers;
//   thumbnails: one 100 x 120 thumbnail per preset, each the document's preview run through the
//     preset's groups (the tone-mapping, tone and structure groups with the preset applied);
//   full render: the same groups over the whole 24 MP document once.
// Thumbnails here follow a layer's render walk over a preview cut from the document; the layer
// controller's own thumbnail path replaces that walk once it exists. Each case runs a few times;
// the best time counts. Prints the times and the ratio (library + thumbnails) / full render.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "BenchTiming.h"
#include "effects/QVClassRegistry.h"
#include "effects/QVPreprocessor.h"
#include "foundation/TemporaryDirectory.h"
#include "foundation/UserDefaults.h"
#include "image/QVImage.h"
#include "layergroups/QVLayerGroups.h"
#include "presets/QVBuiltInPresets.h"
#include "presets/QVPresetManager.h"

namespace fs = std::filesystem;

namespace {

using bench::bestSeconds;

// A 6000 x 4000 scene with an HDR range: dark textured interior, bright window, some grain.
QVImage::Ref makeDocument(std::size_t w, std::size_t h) {
    auto* buf = static_cast<float*>(std::malloc(w * h * 16));
    unsigned state = 12345u;
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            const float fx = float(x) / float(w), fy = float(y) / float(h);
            state = state * 1664525u + 1013904223u;
            const float grain = 1.0f + 0.05f * (float(state >> 8) / 16777216.0f - 0.5f);
            const bool window = fx > 0.55f && fx < 0.9f && fy > 0.1f && fy < 0.55f;
            const float v = window ? 0.4f + 0.5f * (1.0f - fy) : 0.01f + 0.01f * std::sin(fx * 60.0f) * std::cos(fy * 45.0f);
            float* p = buf + (y * w + x) * 4;
            p[0] = 1.0f;
            p[1] = v * 0.9f * grain, p[2] = v * grain, p[3] = v * 1.05f * grain;
        }
    return QVImage::withBuffer(buf, w, h);
}

// Groups of a layer with the preset's parameters applied.
std::vector<QVGroup::Ref> groupsWith(const QVPreset& preset) {
    std::vector<QVGroup::Ref> groups;
    auto params = preset.parameters();
    for (const char* name : {"QVNewHDRCompressionGroup", "QVToneGroup", "QVStructureGroup"}) {
        auto g = QVMakeGroup(name);
        if (params)
            if (auto it = params->find(name); it != params->end())
                for (const auto& target : g->parameters())
                    if (auto p = it->second.find(target->identifier()); p != it->second.end())
                        g->applyPresetParameter(p->second, target, false);
        groups.push_back(std::move(g));
    }
    return groups;
}

QVImage::Ref render(const std::vector<QVGroup::Ref>& groups, const QVImage::Ref& input) {
    QVImage::Ref image = input->copy();
    QVPreprocessor pre;
    const double w = double(image->imageWidth()), h = double(image->imageHeight());
    pre.setImage(image, nullptr, qv::Size{w, h}, qv::Rect{0, 0, w, h}, QVDefaultCamData());
    const QVCamData cam = QVDefaultCamData();
    for (const auto& g : groups) {
        if (!g->needsProcessingForData(cam)) continue;
        for (const auto& e : g->effects())
            if (!e->bypassOnDefaultParametersForCamData(cam) || e->hasChangedValues()) e->processImage(image, image, nullptr, pre);
    }
    return image;
}

}  // namespace

int main() {
    QVRegisterLayerGroupClasses();
    auto defaults = qv::UserDefaults::inMemory();
    QVPreset::setUserDefaults(defaults.get());
    auto scratch = qv::TemporaryDirectory::create("bench-presets");
    if (!scratch) return 1;
    const fs::path user = scratch->path() / "user";
    const auto& defs = QVBuiltInPresets::definitions();
    for (int g = 0; g < 20; ++g)
        for (int i = 0; i < 25; ++i) {
            const auto& d = defs[std::size_t(g * 25 + i) % defs.size()];
            auto params = QVBuiltInPresets::parametersFor(d);
            for (auto& [group, map] : *params)
                for (auto& [id, p] : map) p->setValue(std::clamp(p->value() + float(i % 7) - 3.0f, p->minValue(), p->maxValue()));
            const fs::path folder = user / ("Group " + std::to_string(g + 1));
            fs::create_directories(folder);
            auto preset = QVPreset::withPath((folder / (std::string(d.name) + " " + std::to_string(i) + ".vxk2")).string());
            preset->setParameters(params);
            if (!preset->save()) return 1;
        }
    const QVPresetManager::Folders folders{scratch->path() / "none", user, scratch->path() / "none"};

    std::vector<QVPreset::Ref> presets;
    const double library = bestSeconds(
        [&] {
            qv::NotificationCenter center;
            QVPresetManager lib(folders, &center);
            presets.clear();
            std::size_t ids = 0;
            for (const auto& g : lib.customPresetGroups())
                for (const auto& p : g->presets()) {
                    ids += p->presetID().size() == 32 ? 1 : 0;  // what the export publishes
                    presets.push_back(p);
                }
            if (ids != 500) std::printf("warning: %zu of 500 presets loaded\n", ids);
        },
        3);

    QVImage::Ref document = makeDocument(6000, 4000);
    // Aspect fill of 100 x 120 from 6000 x 4000: the centred 3333 x 4000 cut.
    const double cutW = 4000.0 * 100.0 / 120.0;
    const double thumbnails = bestSeconds(
        [&] {
            QVImage::Ref preview =
                document->QVImageFromRect({(6000.0 - cutW) * 0.5, 0, cutW, 4000.0}, {100, 120}, true);
            for (const auto& p : presets) render(groupsWith(*p), preview);
        },
        2);
    const double full = bestSeconds([&] { render(groupsWith(*presets.front()), document); }, 1);

    std::printf("library scan (500 presets, 20 groups) %8.1f ms\n", library * 1e3);
    std::printf("500 thumbnails 100 x 120               %8.1f ms\n", thumbnails * 1e3);
    std::printf("one full-size 24 MP render             %8.1f ms\n", full * 1e3);
    std::printf("ratio (scan + thumbnails) / full render %.2f\n", (library + thumbnails) / full);
    QVPreset::setUserDefaults(nullptr);
    return 0;
}
