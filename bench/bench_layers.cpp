// Side-by-side timing of the layer stack on a 24 MP merge: three layers at their defaults, a
// 2 MP preview re-rendered after one slider change in the top layer against a full-size render
// of the stack, and a 100-stamp brush stroke at radius 150 on the top layer's 24 MP mask.
//
//   bench_layers [runs]   prints times and ratios (targets: preview <= 1/20 of full,
//                         stroke < one preview)
//
// The merged image is the merge engine's result for a shared bracket set, enlarged to 6000 x 4000.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "BenchMergedFrame.h"
#include "BenchTiming.h"
#include "effects/QVEffectsSupport.h"
#include "foundation/UndoManager.h"
#include "layergroups/QVLayerGroups.h"
#include "layers/QVLayerController.h"
#include "layers/QVLayerCoordinator.h"
#include "layercore/QVImageProcessingQueue.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(const std::function<void()>& f) {
    const auto t0 = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    QVRegisterLayerGroupClasses();
    qv::UndoManager undo;
    QVSetCurrentUndoManagerProvider([&undo] { return &undo; });
    qv::MainQueue::shared().useManualClock(true);

    const int W = 6000, H = 4000;
    QVImage::Ref full = bench::mergedImage("OldHouse", W, H);
    if (!full) return 1;

    auto controller = QVLayerController::make();
    const double install = seconds([&] { controller->setImage(full); });
    auto second = controller->addLayerAboveLayer(controller->layers().front());
    auto top = controller->addLayerAboveLayer(second);
    QVLayerCoordinator::activateLayer(top);
    // A 2 MP preview of the whole picture.
    controller->setProcessRect({0, 0, double(W), double(H)}, {1732, 1155});
    auto renderPreview = [&] {
        QVImage::Ref image, thumb;
        controller->getOutputImage(&image, &thumb);
        qv::MainQueue::shared().discardPending();
        return image;
    };
    renderPreview();

    // One slider of the top layer's first group, moved back and forth.
    QVParameter::Ref slider;
    for (const auto& p : top->groups().front()->parameters())
        if (!p->isHidden() && p->maxValue() > p->minValue() && p->identifier().find('_') != std::string::npos) {
            slider = p;
            break;
        }
    if (!slider) {
        std::fprintf(stderr, "no slider in the top layer\n");
        return 1;
    }
    int flip = 0;
    const double previewTime = bench::best(runs, [&] {
        slider->setValue(slider->defaultValue() + ((flip++ % 2) ? 10.f : 20.f));
        runSynchronouslyOnImageProcessingQueue([] {});
        return seconds([&] { renderPreview(); });
    });

    const double fullTime = bench::best(runs, [&] {
        return seconds([&] {
            QVImage::Ref out;
            std::string e;
            if (!controller->getFullsizeOutputImage(&out, false, &e)) std::fprintf(stderr, "full-size render: %s\n", e.c_str());
        });
    });

    auto mask = top->mask();
    mask->setSoftness(1.0);
    // Radius 150 px; steps of 90 px (the spacing at this radius), so every step lays one stamp.
    const double r = 150.0 / H;
    // The full-size render queues a re-cut of the preview; let it finish before timing strokes.
    runSynchronouslyOnImageProcessingQueue([] {});
    const double strokeTime = bench::best(runs, [&] {
        return seconds([&] {
            mask->beginGrouping();
            double x = 500;
            for (int i = 0; i < 100; ++i) {
                mask->updateAtRelativePointWithRadius({x / W, 0.5}, r, 0.8);
                x += i < 59 ? 90 : -90;
            }
            mask->endGrouping();
        });
    });
    qv::MainQueue::shared().discardPending();

    std::printf("%-56s %9.3f s\n", "install a 24 MP merge (crop, base, thumbnail)", install);
    std::printf("%-56s %9.3f s\n", "2 MP preview after one slider change, top of 3 layers", previewTime);
    std::printf("%-56s %9.3f s\n", "full-size render of the 3-layer stack, 24 MP", fullTime);
    std::printf("%-56s %9.3f s\n", "100-stamp brush stroke, radius 150, 24 MP mask", strokeTime);
    std::printf("ratio preview / full: %.4f (target <= 0.05)\n", previewTime / fullTime);
    std::printf("ratio stroke / preview: %.3f (target < 1)\n", strokeTime / previewTime);
    return 0;
}
