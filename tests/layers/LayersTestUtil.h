#pragma once
// Shared fixture of the layer tests: a main queue of their own on a manual clock, an undo
// manager standing in for the current document's, and helpers to wait for the
// image-processing queue.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "foundation/Dispatch.h"
#include "foundation/NotificationCenter.h"
#include "effects/QVEffectsSupport.h"
#include "foundation/UndoManager.h"
#include "kernels/work_plane.h"
#include "layercore/QVImageProcessingQueue.h"
#include "layers/QVLayersSupport.h"

class LayersTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A render's work blocks stay a moment after it, for the next render: a test starts
        // without those of the test before it.
        qv::kern::releaseHeldWorkBlocks();
        main_ = std::make_unique<qv::MainQueue>("test-main");
        main_->useManualClock(true);
        QVSetLayersMainQueue(main_.get());
        undo_ = std::make_unique<qv::UndoManager>();
        // The effect model's provider answers the test's undo manager, and the masks' follows it.
        QVSetCurrentUndoManagerProvider([this] { return undo_.get(); });
        QVConnectLayersUndo();
    }
    void TearDown() override {
        drain();
        QVSetCurrentUndoManagerProvider(nullptr);
        QVSetLayersMainQueue(nullptr);
        main_.reset();
    }
    // Waits for every block queued on the image-processing queue so far.
    static void flushProcessing() { runSynchronouslyOnImageProcessingQueue([] {}); }
    // Runs the processing queue and then the main queue until both are idle.
    void drain() {
        for (int i = 0; i < 100; ++i) {
            flushProcessing();
            if (main_->pump() == 0 && !main_->hasPending()) return;
        }
    }
    qv::MainQueue& mainQueue() { return *main_; }
    qv::UndoManager& undo() { return *undo_; }

    std::unique_ptr<qv::MainQueue> main_;
    std::unique_ptr<qv::UndoManager> undo_;
};
