#pragma once
// A document holding a small generated picture, with the layers' main queue pumped by the Qt
// event loop (on a manual clock) and an undo manager standing in for the document's.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "document/QVDocument.h"
#include "effects/QVEffectsSupport.h"
#include "foundation/Dispatch.h"
#include "foundation/UndoManager.h"
#include "layers/QVLayerCoordinator.h"
#include "layers/QVLayersSupport.h"
#include "layercore/QVImageProcessingQueue.h"
#include "ui/services/QVMainQueuePump.h"

class DocumentTest : public ::testing::Test {
protected:
    void SetUp() override {
        queue = std::make_unique<qv::MainQueue>("shell-test");
        queue->useManualClock(true);
        pump = std::make_unique<QVMainQueuePump>(queue.get());
        QVSetLayersMainQueue(queue.get());
        QVSetCurrentUndoManagerProvider([this] { return &undo; });
        QVConnectLayersUndo();
        document = QVDocument::make();
        document->setHDRPaths({"/photos/Harbour.jpg"});
        // A colour ramp, A = 1: cuts, crops and exports show where they came from.
        auto* buf = static_cast<float*>(std::calloc(kWidth * kHeight * 4, sizeof(float)));
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                float* p = buf + 4 * (y * kWidth + x);
                p[0] = 1;
                p[1] = 0.1f + 0.8f * float(x) / kWidth;
                p[2] = 0.1f + 0.8f * float(y) / kHeight;
                p[3] = 0.5f;
            }
        controller = document->layerController();
        controller->setImage(QVImage::withBuffer(buf, kWidth, kHeight));
        drain();
        QVLayerCoordinator::activateLayer(controller->layers().front());
        undo.removeAllActions();
    }
    void TearDown() override {
        drain();
        QVLayerCoordinator::sharedCoordinator().reset();
        controller.reset();
        document.reset();
        QVSetCurrentUndoManagerProvider(nullptr);
        QVSetLayersMainQueue(nullptr);
        pump.reset();
        queue.reset();
    }
    // Runs the image-processing queue and the main queue until both are idle (due blocks only).
    void drain() {
        for (int i = 0; i < 100; ++i) {
            runSynchronouslyOnImageProcessingQueue([] {});
            if (queue->runPending() == 0 && !queue->hasPending()) return;
        }
    }

    static constexpr int kWidth = 64, kHeight = 48;
    std::unique_ptr<qv::MainQueue> queue;
    std::unique_ptr<QVMainQueuePump> pump;
    qv::UndoManager undo;
    QVDocument::Ref document;
    QVLayerController::Ref controller;
};
