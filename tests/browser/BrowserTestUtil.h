#pragma once
// The browser tests' world: a preset library over the shipped built-in presets and a private
// user folder, in-memory settings, a main queue on a manual clock that the layers answer on, and
// an undo manager for the document.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "UiTestSupport.h"
#include "effects/QVClassRegistry.h"
#include "effects/QVEffectsSupport.h"
#include "foundation/Dispatch.h"
#include "foundation/TemporaryDirectory.h"
#include "foundation/UndoManager.h"
#include "foundation/UserDefaults.h"
#include "layergroups/QVLayerGroups.h"
#include "layers/QVLayerController.h"
#include "layers/QVLayerCoordinator.h"
#include "layers/QVLayersSupport.h"
#include "layercore/QVImageProcessingQueue.h"
#include "presets/QVPresetManager.h"

namespace browsertest {

namespace fs = std::filesystem;

// A smooth ramp in the A, R, G, B layout of working images: a small document picture.
inline QVImage::Ref rampImage(std::size_t w, std::size_t h) {
    auto* buf = static_cast<float*>(std::calloc(w * h * 4, sizeof(float)));
    for (std::size_t i = 0; i < w * h; ++i) {
        buf[4 * i] = 1;
        buf[4 * i + 1] = 0.2f + 0.6f * float(i % w) / float(w);
        buf[4 * i + 2] = 0.4f;
        buf[4 * i + 3] = 0.2f + 0.6f * float(i / w) / float(h);
    }
    return QVImage::withBuffer(buf, w, h);
}

class BrowserFixture : public ::testing::Test {
protected:
    void SetUp() override {
        scratch_ = qv::TemporaryDirectory::create("browser-test");
        ASSERT_TRUE(scratch_);
        root = scratch_->path();
        main = std::make_unique<qv::MainQueue>("browser-test-main");
        main->useManualClock(true);
        QVSetLayersMainQueue(main.get());
        undo = std::make_unique<qv::UndoManager>();
        QVSetCurrentUndoManagerProvider([this] { return undo.get(); });
        QVConnectLayersUndo();
        defaults = qv::UserDefaults::inMemory();
        QVPreset::setUserDefaults(defaults.get());
        QVRegisterLayerGroupClasses();
        QVLayerController::registerArchiveClasses();
        folders.builtIn = fs::path(ORVANE_SOURCE_SHARE_DIR) / "Presets";
        folders.user = root / "user";
        folders.denoise = fs::path(ORVANE_SOURCE_SHARE_DIR) / "Denoise Presets";
        library = std::make_unique<QVPresetManager>(folders);
    }
    void TearDown() override {
        drain();
        QVLayerCoordinator::sharedCoordinator().reset();
        library.reset();
        QVPreset::setUserDefaults(nullptr);
        QVSetCurrentUndoManagerProvider(nullptr);
        QVSetLayersMainQueue(nullptr);
        main.reset();
    }
    // Runs the processing and preview queues and the main queue until all are idle.
    void drain() {
        for (int i = 0; i < 200; ++i) {
            runSynchronouslyOnImageProcessingQueue([] {});
            QVLayerController::previewGenerationQueue().sync([] {});
            if (main->pump() == 0 && !main->hasPending()) return;
        }
    }
    fs::path userPresets() const { return folders.user / kQVUserPresetsGroupName; }

    fs::path root;
    std::unique_ptr<qv::MainQueue> main;
    std::unique_ptr<qv::UndoManager> undo;
    std::unique_ptr<qv::UserDefaults> defaults;
    QVPresetManager::Folders folders;
    std::unique_ptr<QVPresetManager> library;

private:
    std::optional<qv::TemporaryDirectory> scratch_;
};

// The world above with a small document: a ramp picture and a second layer, the active one.
class SmallDocumentFixture : public BrowserFixture {
protected:
    void SetUp() override {
        BrowserFixture::SetUp();
        controller = QVLayerController::make();
        controller->setImage(rampImage(48, 32));
        controller->setProcessRect({0, 0, 48, 32}, {24, 16});
        layer = controller->addLayerAboveLayer(controller->layers().front());
        ASSERT_TRUE(layer);
        QVLayerCoordinator::activateLayer(layer);
        drain();
    }
    void TearDown() override {
        layer.reset();
        drain();
        controller.reset();
        BrowserFixture::TearDown();
    }

    QVLayerController::Ref controller;
    QVLayer::Ref layer;
};

}  // namespace browsertest
