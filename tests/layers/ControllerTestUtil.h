#pragma once
// A controller fixture on the real layer groups, with small generated images.

#include <cmath>
#include <cstdlib>

#include "LayersTestUtil.h"
#include "layergroups/QVLayerGroups.h"
#include "layers/QVLayerController.h"
#include "layers/QVLayerCoordinator.h"

// A smooth colour ramp with A = 1, so cuts and crops show where they came from.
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

// One colour everywhere, A = 1, in the A, R, G, B layout of the working images.
inline QVImage::Ref solidImage(std::size_t w, std::size_t h, float r, float g, float b) {
    auto* buf = static_cast<float*>(std::calloc(w * h * 4, sizeof(float)));
    for (std::size_t i = 0; i < w * h; ++i) {
        buf[4 * i] = 1;
        buf[4 * i + 1] = r;
        buf[4 * i + 2] = g;
        buf[4 * i + 3] = b;
    }
    return QVImage::withBuffer(buf, w, h);
}

class ControllerTest : public LayersTest {
protected:
    void SetUp() override {
        LayersTest::SetUp();
        QVRegisterLayerGroupClasses();
        QVLayerController::registerArchiveClasses();
        controller = QVLayerController::make();
    }
    void TearDown() override {
        drain();
        QVLayerCoordinator::sharedCoordinator().reset();
        controller.reset();
        LayersTest::TearDown();
    }
    // An image installed, a render region of the whole source at its own size, the bottom active.
    void install(std::size_t w = 48, std::size_t h = 32) {
        controller->setImage(rampImage(w, h));
        controller->setProcessRect({0, 0, double(w), double(h)}, {double(w), double(h)});
        flushProcessing();
        QVLayerCoordinator::activateLayer(controller->layers().front());
        drain();
    }
    // One preview through the request queue, pumped to the end.
    std::pair<QVImage::Ref, QVImage::Ref> preview() {
        std::pair<QVImage::Ref, QVImage::Ref> got;
        bool called = false;
        controller->getOutputImages([&](QVImage::Ref i, QVImage::Ref t) {
            got = {i, t};
            called = true;
        });
        drain();
        EXPECT_TRUE(called);
        return got;
    }

    QVLayerController::Ref controller;
};
