#pragma once
// A document stand-in for the tests of the mask tools: a layer controller with a small picture,
// its bottom layer active, the layers' main queue on a manual clock and an undo manager standing
// in for the current document's.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "effects/QVEffectsSupport.h"
#include "foundation/Dispatch.h"
#include "foundation/UndoManager.h"
#include "layergroups/QVLayerGroups.h"
#include "layers/QVLayerController.h"
#include "layers/QVLayerCoordinator.h"
#include "layers/QVLayersSupport.h"
#include "layercore/QVImageProcessingQueue.h"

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

// The bytes a hard brush (softness 0) stroke lays on an empty W x H mask, restated from the stamp
// rules: radius R = max(floor(min(W, H) * brushRadius / min(W, H) / scale), 1) image pixels, the
// opacity byte int(opacity * 255) on every pixel closer than R to a stamp's centre cell; the
// centre cell of a stamp at P (y up) is (trunc(P.x - R) + trunc(R + 1), trunc(H - P.y - R) +
// trunc(R + 1)); stamps follow the stroke trunc(0.3 R) apart (when that exceeds 1), from each
// new point back towards the previous one, skipping points closer than that.
struct StrokePoint {
    double x, y, scale;
};
inline std::vector<std::uint8_t> expectedHardStroke(int W, int H, const std::vector<StrokePoint>& points,
                                                    double brushRadius, double opacity) {
    std::vector<std::uint8_t> out(std::size_t(W) * H, 0);
    if (points.empty()) return out;
    const double side = std::min(W, H);
    const int R = std::max(int(std::floor(side * (brushRadius / side / points[0].scale))), 1);
    const int ob = int(opacity * 255);
    const int spacing = 0.3 * R > 1 ? int(0.3 * R) : 1;
    std::vector<std::pair<double, double>> stamps;
    double lastX = 0, lastY = 0;
    for (const StrokePoint& p : points) {
        const double x = std::floor(W * p.x), y = std::floor(H * p.y);
        if (stamps.empty()) {
            stamps.push_back({x, y});
        } else {
            const float dx = float(x - lastX), dy = float(y - lastY);
            const int d = int(std::sqrt(dx * dx + dy * dy));
            if (d < spacing) continue;
            const int k = int(std::ceil(double(d) / spacing));
            for (int i = 0; i < k; ++i) stamps.push_back({x - i * (x - lastX) / k, y - i * (y - lastY) / k});
        }
        lastX = x, lastY = y;
    }
    for (const auto& [sx, sy] : stamps) {
        const double cx = double(long(sx - R)) + int(R + 1), cy = double(long(H - sy - R)) + int(R + 1);
        for (int row = 0; row < H; ++row)
            for (int col = 0; col < W; ++col)
                if ((col - cx) * (col - cx) + (row - cy) * (row - cy) < double(R) * R)
                    out[std::size_t(row) * W + col] = std::uint8_t(ob);
    }
    return out;
}

// The bytes of a gradient preview on an empty mask, restated: row r, column c,
// t = clamp((cos(tilt) dy + sin(tilt) dx + L) / 2L, 0, 1) with dx = c - Px, dy = (H - r) - Py,
// P = (floor(W x), floor(H y)) in single precision, L = height * H; v = round(t * opacity * 255).
inline std::vector<int> expectedGradient(int W, int H, double tilt, double height, double x, double y,
                                         double opacity) {
    std::vector<int> out(std::size_t(W) * H);
    const double Px = std::floor(W * float(x)), Py = std::floor(H * float(y)), L = height * H;
    for (int r = 0; r < H; ++r)
        for (int c = 0; c < W; ++c) {
            const double dx = c - Px, dy = (H - r) - Py;
            const double t = std::clamp((std::cos(tilt) * dy + std::sin(tilt) * dx + L) / (2 * L), 0.0, 1.0);
            out[std::size_t(r) * W + c] = int(std::lround(t * opacity * 255));
        }
    return out;
}

class DocumentFixture : public ::testing::Test {
protected:
    void SetUp() override {
        layersQueue.useManualClock(true);
        mainQueue.useManualClock(true);
        QVSetLayersMainQueue(&layersQueue);
        QVSetCurrentUndoManagerProvider([this] { return &undo; });
        QVConnectLayersUndo();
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
