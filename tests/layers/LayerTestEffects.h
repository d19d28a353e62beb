#pragma once
// Small effects and groups for layer tests: each effect counts its runs on the full-size and on
// the thumbnail chain and adds its Amount (as a fraction) to R, G and B, so a render's result
// tells which effects ran.

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

#include "effects/QVClassRegistry.h"
#include "effects/QVEffect.h"
#include "effects/QVGroup.h"
#include "effects/QVParameters.h"
#include "foundation/Parallel.h"
#include "kernels/work_plane.h"

// Shared by an effect and its thumbnail twin: the full-size run waits (a few seconds at most) for
// the twin's run to begin and notes whether it saw it begin while it was itself still running.
struct TwinMeeting {
    std::atomic<bool> twinBegan{false};
    std::atomic<bool> metWhileRunning{false};
};

struct RunCounter {
    std::atomic<int> full{0}, thumb{0};
    void reset() {
        full = 0;
        thumb = 0;
    }
};

class QVTestCountEffect : public QVEffect {
    QV_EFFECT_CLASS(QVTestCountEffect)
public:
    std::vector<QVParameter::Ref> defaultParameters() override {
        return {QVParameter::parameterWithName("Amount", -100, 100, 0, identifierForKey("Amount"))};
    }
    RunCounter counter;
    // Set: the effect asks to run even at its defaults, as the tone-mapping effects do.
    bool refusesBypass = false;
    // Set: the effect writes the first half of its rows, then fails, as an effect running out of
    // memory half way would.
    bool failsHalfWay = false;
    // Set: the same, but what fails is an allocation.
    bool runsOutOfMemoryHalfWay = false;
    // Set: the effect takes a large work plane and gives it back, as the filters do, and notes the
    // bytes kept for reuse right after.
    bool usesWorkPlane = false;
    std::size_t keptAfterItsPlane = 0;
    // Set on an effect and its twin: see TwinMeeting.
    std::shared_ptr<TwinMeeting> meeting;
    bool bypassOnDefaultParametersForCamData(const QVCamData&) const override { return !refusesBypass; }
    // Pixels times Amount, so a sum of estimates tells which effects were counted.
    std::int64_t estimatedWorkImage(const QVImage::Ref& image, QVPreprocessor&) override {
        return std::int64_t(image->imageWidth() * image->imageHeight()) * std::int64_t(parameterValue("Amount"));
    }

protected:
    void process(const QVImage::Ref& in, const QVImage::Ref& out, const QVImage::Ref& thumbnail,
                 QVPreprocessor&) override {
        const bool twinRun = thumbnail && thumbnail == in;
        (twinRun ? counter.thumb : counter.full)++;
        if (meeting && twinRun) meeting->twinBegan = true;
        if (meeting && !twinRun) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (!meeting->twinBegan && std::chrono::steady_clock::now() < until) std::this_thread::yield();
            meeting->metWhileRunning = meeting->twinBegan.load();
        }
        if (usesWorkPlane) {
            qv::kern::allocWorkPlane(std::size_t{4} << 20).reset();
            keptAfterItsPlane = qv::kern::keptWorkBlockBytes();
        }
        const float add = parameterValue("Amount") / 100.0f;
        const std::size_t n = in->imageWidth() * in->imageHeight();
        const bool halfWay = failsHalfWay || runsOutOfMemoryHalfWay;
        const std::size_t written = halfWay ? in->imageWidth() * (in->imageHeight() / 2) : n;
        for (std::size_t i = 0; i < written; ++i)
            for (int c = 1; c < 4; ++c) out->data()[i * 4 + c] = in->data()[i * 4 + c] + add;
        if (failsHalfWay) throw std::runtime_error("test effect fails half way");
        if (runsOutOfMemoryHalfWay) throw std::bad_alloc();
    }
};

class QVTestThreeGroup : public QVGroup {
    QV_GROUP_CLASS(QVTestThreeGroup)
public:
    std::string name() const override { return "Three"; }
    std::vector<QVEffect::Ref> defaultEffects() const override {
        return {std::make_shared<QVTestCountEffect>(), std::make_shared<QVTestCountEffect>(),
                std::make_shared<QVTestCountEffect>()};
    }
};

inline void registerLayerTestClasses() {
    QVRegisterEffectModelClasses();
    QVRegisterEffectClass<QVTestCountEffect>();
    QVRegisterGroupClass<QVTestThreeGroup>();
}

inline QVTestCountEffect& countEffect(const QVGroup::Ref& g, std::size_t i) {
    return static_cast<QVTestCountEffect&>(*g->effects()[i]);
}

// A W x H image whose R, G, B are `v` and A is 1.
inline QVImage::Ref flatImage(std::size_t w, std::size_t h, float v) {
    auto* buf = static_cast<float*>(std::calloc(w * h * 4, sizeof(float)));
    for (std::size_t i = 0; i < w * h; ++i) {
        buf[i * 4] = 1;
        buf[i * 4 + 1] = buf[i * 4 + 2] = buf[i * 4 + 3] = v;
    }
    return QVImage::withBuffer(buf, w, h);
}
