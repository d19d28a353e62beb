// The preset browser's cost against one full-size render, on a 24 MP document:
//   library: scanning a library of 500 presets in 20 user groups (files, order) and computing
//     their identifiers;
//   thumbnails: one 100 x 120 thumbnail per preset through the layer controller's preset-preview
//     path (its private copy of the stack up to the active layer over the face-centred cut, the
//     preset's values applied, one render each), delivered on the main queue;
//   full render: the controller's full-size render of the same document once.
// Each case runs a few times; the best time counts. Prints the times and the ratio
// (library + thumbnails) / full render.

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
#include "effects/QVEffectsSupport.h"
#include "foundation/Dispatch.h"
#include "foundation/UndoManager.h"
#include "foundation/TemporaryDirectory.h"
#include "foundation/UserDefaults.h"
#include "image/QVImage.h"
#include "layergroups/QVLayerGroups.h"
#include "layers/QVLayerController.h"
#include "layers/QVLayerCoordinator.h"
#include "layercore/QVImageProcessingQueue.h"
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

    qv::MainQueue main("bench-main");
    QVSetLayersMainQueue(&main);
    qv::UndoManager undo;
    QVSetCurrentUndoManagerProvider([&] { return &undo; });
    QVSetLayersCoreUndoManagerProvider([&] { return &undo; });
    QVLayerController::registerArchiveClasses();
    auto controller = QVLayerController::make();
    controller->setImage(makeDocument(6000, 4000));
    const qv::Size whole{6000, 4000};
    controller->setProcessRect({0, 0, whole.width, whole.height}, {1500, 1000});
    QVLayerCoordinator::activateLayer(controller->layers().front());
    controller->setPresetPreviewSize({100, 120});
    runSynchronouslyOnImageProcessingQueue([] {});
    while (main.pump() != 0) {
    }

    // Every request in flight at once, as the browser asks for a page of thumbnails; done when the
    // last image has arrived on the main queue.
    auto thumbnailsOf = [&](std::size_t count) {
        std::size_t arrived = 0, empty = 0;
        for (std::size_t i = 0; i < count; ++i)
            controller->getThumbnailPreviewForPreset(presets[i % presets.size()], [&](QVImage::Ref image, QVImage::Ref) {
                ++arrived;
                if (!image) ++empty;
            });
        while (arrived < count) {
            QVLayerController::previewGenerationQueue().sync([] {});
            main.pump();
        }
        if (empty) std::printf("warning: %zu thumbnails came back empty\n", empty);
    };
    // The preview layer (cut and the stack below the active layer) is built again for each run.
    const double thumbnails = bestSeconds(
        [&] {
            controller->resetPreviewCache();
            thumbnailsOf(presets.size());
        },
        2);
    const double firstOnly = bestSeconds(
        [&] {
            controller->resetPreviewCache();
            thumbnailsOf(1);
        },
        2);
    QVImage::Ref full;
    const double fullRender = bestSeconds(
        [&] {
            std::string error;
            if (!controller->getFullsizeOutputImage(&full, false, &error)) std::printf("full render: %s\n", error.c_str());
        },
        1);

    std::printf("library scan (500 presets, 20 groups) %8.1f ms\n", library * 1e3);
    std::printf("500 thumbnails 100 x 120               %8.1f ms (the first, with the preview layer, %.1f ms; "
                "then %.2f ms each)\n",
                thumbnails * 1e3, firstOnly * 1e3, (thumbnails - firstOnly) * 1e3 / double(presets.size() - 1));
    std::printf("one full-size 24 MP render             %8.1f ms\n", fullRender * 1e3);
    std::printf("ratio (scan + thumbnails) / full render %.2f\n", (library + thumbnails) / fullRender);
    controller.reset();
    QVLayerCoordinator::sharedCoordinator().reset();
    runSynchronouslyOnImageProcessingQueue([] {});
    QVLayerController::previewGenerationQueue().sync([] {});
    while (main.pump() != 0) {
    }
    QVSetCurrentUndoManagerProvider(nullptr);
    QVSetLayersCoreUndoManagerProvider(nullptr);
    QVSetLayersMainQueue(nullptr);
    QVPreset::setUserDefaults(nullptr);
    return 0;
}
