#pragma once
// Shared by the panels' tests: a main queue of their own on a manual clock (the layers send their
// notices there too), an undo manager standing in for the current document's, settings in
// memory, a layer controller over a small generated image with its bottom layer active, and a
// preset library in a folder of the test's own.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "UiTestSupport.h"
#include "effects/QVEffectsSupport.h"
#include "foundation/Dispatch.h"
#include "foundation/NotificationCenter.h"
#include "foundation/UndoManager.h"
#include "foundation/UserDefaults.h"
#include "layergroups/QVLayerGroups.h"
#include "layers/QVLayerController.h"
#include "layers/QVLayerCoordinator.h"
#include "layers/QVLayersSupport.h"
#include "layercore/QVImageProcessingQueue.h"
#include "presets/QVPresetManager.h"
#include "services/QVStatistics.h"

namespace panels_test {

// A smooth colour ramp with A = 1, in the A, R, G, B layout of the working images.
inline QVImage::Ref rampImage(std::size_t w, std::size_t h) {
    auto* buf = static_cast<float*>(std::calloc(w * h * 4, sizeof(float)));
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x) {
            float* p = buf + 4 * (y * w + x);
            p[0] = 1;
            p[1] = 0.1f + 0.8f * float(x) / float(w);
            p[2] = 0.1f + 0.8f * float(y) / float(h);
            p[3] = 0.5f;
        }
    return QVImage::withBuffer(buf, w, h);
}

// One grey level everywhere, A = 1.
inline QVImage::Ref greyImage(std::size_t w, std::size_t h, float level) {
    auto* buf = static_cast<float*>(std::calloc(w * h * 4, sizeof(float)));
    for (std::size_t i = 0; i < w * h; ++i) {
        buf[4 * i] = 1;
        buf[4 * i + 1] = buf[4 * i + 2] = buf[4 * i + 3] = level;
    }
    return QVImage::withBuffer(buf, w, h);
}

class PanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        main_ = std::make_unique<qv::MainQueue>("panels-test");
        main_->useManualClock(true);
        QVSetLayersMainQueue(main_.get());
        QVSetCurrentUndoManagerProvider([this] { return &undo_; });
        QVConnectLayersUndo();
        QVRegisterLayerGroupClasses();
        QVLayerController::registerArchiveClasses();
        defaults_ = qv::UserDefaults::inMemory();
        QVStatistics::reset();
        controller = QVLayerController::make();
    }
    void TearDown() override {
        drain();
        QVLayerCoordinator::sharedCoordinator().reset();
        controller.reset();
        drain();
        QVSetCurrentUndoManagerProvider(nullptr);
        QVSetLayersMainQueue(nullptr);
        if (!presetRoot_.empty()) std::filesystem::remove_all(presetRoot_);
    }
    // An image installed, the whole source as render region, the bottom layer active.
    void install(std::size_t w = 48, std::size_t h = 32) { install(rampImage(w, h)); }
    void install(const QVImage::Ref& image) {
        controller->setImage(image);
        controller->setProcessRect({0, 0, double(image->imageWidth()), double(image->imageHeight())},
                                   {double(image->imageWidth()), double(image->imageHeight())});
        drain();
        QVLayerCoordinator::activateLayer(controller->layers().front());
        drain();
    }
    // Waits for the image-processing queue, then runs the main queue and the Qt events until idle.
    void drain() {
        for (int i = 0; i < 200; ++i) {
            runSynchronouslyOnImageProcessingQueue([] {});
            QCoreApplication::processEvents();
            if (main_->pump() == 0 && !main_->hasPending()) {
                QCoreApplication::processEvents();
                return;
            }
        }
    }
    // A preset library over folders of the test's own (made on first use).
    QVPresetManager& presetManager() {
        if (!presets_) {
            presetRoot_ = std::filesystem::temp_directory_path() /
                          ("panels-presets-" + std::to_string(QCoreApplication::applicationPid()) + "-" +
                           std::to_string(reinterpret_cast<std::uintptr_t>(this)));
            QVPresetManager::Folders folders{presetRoot_ / "builtin", presetRoot_ / "user", presetRoot_ / "denoise"};
            for (const auto& f : {folders.builtIn, folders.user, folders.denoise}) std::filesystem::create_directories(f);
            presets_ = std::make_unique<QVPresetManager>(folders, &presetCenter_);
        }
        return *presets_;
    }

    qv::MainQueue& mainQueue() { return *main_; }
    qv::UndoManager& undo() { return undo_; }
    qv::UserDefaults& defaults() { return *defaults_; }

    QVLayerController::Ref controller;

private:
    std::unique_ptr<qv::MainQueue> main_;
    qv::UndoManager undo_;
    std::unique_ptr<qv::UserDefaults> defaults_;
    qv::NotificationCenter presetCenter_;
    std::filesystem::path presetRoot_;
    std::unique_ptr<QVPresetManager> presets_;
};

}  // namespace panels_test

#include <QImage>
#include <mutex>
#include <string>

#include "hdr/core/QVHDRProcessor.h"

namespace panels_test {

// The Flowers bracket merged once for the whole process (1080 x 720, three frames).
inline QVImage::Ref flowersMerge() {
    static QVImage::Ref merged;
    static std::once_flag once;
    std::call_once(once, [] {
        const std::string dir = std::string(ORVANE_SHARED_DATA) + "/brackets/Flowers/";
        std::string error;
        merged = QVHDRProcessor::makeHDRImageFromPaths({dir + "Flowers1.jpg", dir + "Flowers2.jpg", dir + "Flowers3.jpg"},
                                                       QVHDRProcessor::defaultQVHDRProcessorSettings(),
                                                       [](const std::string&, double) {}, &error);
        if (!merged) ADD_FAILURE() << "the Flowers merge failed: " << error;
    });
    return merged;
}

// The picture of a working image (A, R, G, B floats), each channel limited to 0..1.
inline QImage toQImage(const QVImage::Ref& image) {
    if (!image || !image->data()) return QImage();
    const int w = static_cast<int>(image->imageWidth()), h = static_cast<int>(image->imageHeight());
    QImage out(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        const float* row = image->data() + std::size_t(y) * w * 4;
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < w; ++x) {
            auto c = [&](int i) { return static_cast<int>(std::clamp(row[4 * x + i], 0.0f, 1.0f) * 255.0f + 0.5f); };
            line[x] = qRgb(c(1), c(2), c(3));
        }
    }
    return out;
}

// Mean luminance (0.299 R + 0.587 G + 0.114 B) of a working image.
inline double meanLuminance(const QVImage::Ref& image) {
    if (!image || !image->data()) return 0;
    const std::size_t n = image->imageWidth() * image->imageHeight();
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const float* p = image->data() + 4 * i;
        sum += 0.299 * p[1] + 0.587 * p[2] + 0.114 * p[3];
    }
    return n ? sum / double(n) : 0;
}

}  // namespace panels_test
