#pragma once
// A document stand-in for the tests of the mask tools: a layer controller with a small picture,
// its bottom layer active, the layers' main queue on a manual clock and an undo manager standing
// in for the current document's.

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <memory>

#include "effects/QVEffectsSupport.h"
#include "foundation/Dispatch.h"
#include "foundation/UndoManager.h"
#include "layergroups/QVLayerGroups.h"
#include "layers/QVLayerController.h"
#include "layers/QVLayerCoordinator.h"
#include "layers/core/QVImageProcessingQueue.h"

namespace barstest {

// A picture whose pixel (x, y) is `argb(x, y)`.
template <class F>
QVImage::Ref makeImage(std::size_t w, std::size_t h, F argb) {
    auto* buf = static_cast<float*>(std::calloc(w * h * 4, sizeof(float)));
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            const std::array<float, 4> p = argb(x, y);
            for (int k = 0; k < 4; ++k) buf[4 * (y * w + x) + std::size_t(k)] = p[std::size_t(k)];
        }
    return QVImage::withBuffer(buf, w, h);
}

class DocumentFixture : public ::testing::Test {
protected:
    void SetUp() override {
        layersQueue.useManualClock(true);
        mainQueue.useManualClock(true);
        QVSetLayersMainQueue(&layersQueue);
        QVSetCurrentUndoManagerProvider([this] { return &undo; });
        QVSetLayersCoreUndoManagerProvider([this] { return &undo; });
        QVRegisterLayerGroupClasses();
        QVLayerController::registerArchiveClasses();
        controller = QVLayerController::make();
    }
    void TearDown() override {
        drain();
        QVLayerCoordinator::sharedCoordinator().reset();
        controller.reset();
        drain();
        QVSetCurrentUndoManagerProvider(nullptr);
        QVSetLayersCoreUndoManagerProvider(nullptr);
        QVSetLayersMainQueue(nullptr);
    }
    // A picture installed, its whole at its own size as the render region, the bottom layer active.
    void install(std::size_t w, std::size_t h) {
        controller->setImage(makeImage(w, h, [&](std::size_t x, std::size_t y) {
            return std::array<float, 4>{1, 0.2f + 0.6f * float(x) / float(w), 0.5f, 0.8f - 0.6f * float(y) / float(h)};
        }));
        controller->setProcessRect({0, 0, double(w), double(h)}, {double(w), double(h)});
        runSynchronouslyOnImageProcessingQueue([] {});
        QVLayerCoordinator::activateLayer(controller->layers().front());
        drain();
    }
    // Runs the image-processing queue and both main queues until all are idle.
    void drain() {
        for (int i = 0; i < 200; ++i) {
            runSynchronouslyOnImageProcessingQueue([] {});
            const std::size_t ran = layersQueue.pump() + mainQueue.pump();
            if (ran == 0 && !layersQueue.hasPending() && !mainQueue.hasPending()) return;
        }
    }
    // The committed plane of a mask.
    static std::vector<std::uint8_t> plane(const QVMask& m) {
        std::vector<std::uint8_t> p;
        runSynchronouslyOnImageProcessingQueue([&] { p.assign(m.data(), m.data() + m.planeSize()); });
        return p;
    }

    qv::MainQueue layersQueue{"layers-test"};
    qv::MainQueue mainQueue{"bars-main-test"};
    qv::UndoManager undo;
    QVLayerController::Ref controller;
};

}  // namespace barstest
