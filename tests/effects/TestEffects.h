#pragma once
// A small effect and group built from the framework the way real adjustments are, and a fake
// layer that records what reaches it.

#include <cstdint>
#include <string>
#include <vector>

#include "effects/QVClassRegistry.h"
#include "effects/QVEffect.h"
#include "effects/QVGroup.h"
#include "effects/QVParameters.h"
#include "foundation/Parallel.h"

// Amount gates Radius (main-slider rule). Processing shifts the picture one pixel to the right
// scaled by Amount, so it reads neighbours and would go wrong if it wrote into its own input.
class QVTestShiftEffect : public QVEffect {
    QV_EFFECT_CLASS(QVTestShiftEffect)
    std::vector<QVParameter::Ref> defaultParameters() override {
        return {QVGroupingParameter::parameterWithType(0),
                QVParameter::parameterWithName("Amount", 0, 100, 0, identifierForKey("Amount"), true),
                QVParameter::parameterWithName("Radius", 0, 100, 50, identifierForKey("Radius"), true),
                QVGroupingParameter::parameterWithType(2)};
    }
    std::string mainParameterIdentifier() const override { return identifierForKey("Amount"); }

protected:
    void process(const QVImage::Ref& in, const QVImage::Ref& out, const QVImage::Ref&, QVPreprocessor&) override {
        const std::size_t w = in->imageWidth();
        const float gain = 1.0f + parameterValue("Amount") / 100.0f;
        const float* src = in->data();
        float* dst = out->data();
        qv::parallel_rows(in->imageHeight(), [&](std::size_t y0, std::size_t y1) {
            for (std::size_t y = y0; y < y1; ++y)
                for (std::size_t x = 0; x < w; ++x) {
                    const float* s = src + (y * w + (x == 0 ? 0 : x - 1)) * 4;
                    float* d = dst + (y * w + x) * 4;
                    for (int c = 1; c < 4; ++c) d[c] = s[c] * gain;
                }
        });
    }
};

// No gating; never bypassed.
class QVTestAlwaysEffect : public QVEffect {
    QV_EFFECT_CLASS(QVTestAlwaysEffect)
    std::vector<QVParameter::Ref> defaultParameters() override {
        return {QVParameter::parameterWithName("Strength", -100, 100, 0, identifierForKey("Strength")),
                QVCustomCellParameter::parameterWithCellClass(
                    "QVTestCell", {qv::ArchiveValue::real(0.5), qv::ArchiveValue::real(0.5)}, identifierForKey("Centre")),
                QVParameter::parameterWithName("Saturation", 0, 200, 100, "Saturation")};
    }
    bool bypassOnDefaultParametersForCamData(const QVCamData&) const override { return false; }
    bool canProcessInPlace() const override { return true; }

protected:
    void process(const QVImage::Ref& in, const QVImage::Ref& out, const QVImage::Ref&, QVPreprocessor&) override {
        const float v = parameterValueOrDefault("Strength");
        const std::size_t n = in->imageWidth() * in->imageHeight();
        for (std::size_t i = 0; i < n; ++i)
            for (int c = 1; c < 4; ++c) out->data()[i * 4 + c] = in->data()[i * 4 + c] + v;
    }
};

class QVTestGroup : public QVGroup {
    QV_GROUP_CLASS(QVTestGroup)
    std::string name() const override { return QVLocalizedString("Test"); }
    std::vector<QVEffect::Ref> defaultEffects() const override {
        return {std::make_shared<QVTestShiftEffect>(), std::make_shared<QVTestAlwaysEffect>()};
    }
};

inline void registerTestClasses() {
    QVRegisterEffectModelClasses();
    QVRegisterEffectClass<QVTestShiftEffect>();
    QVRegisterEffectClass<QVTestAlwaysEffect>();
    QVRegisterGroupClass<QVTestGroup>();
}

// Stands in for a layer: records every notice from its groups.
class RecordingLayer : public QVChildDelegate, public QVGroupDelegate {
public:
    std::vector<std::int64_t> changedIndexes;
    std::vector<bool> toggles;
    int modifyingNotices = 0;
    qv::UndoManager* undo = nullptr;

    void childDidChangeState(QVChild&, const qv::UserInfo*) override {}
    void childDidToggleModifying(QVChild&) override {}
    qv::UndoManager* undoManagerForChild() const override { return undo; }
    void groupDidToggleEnabled(QVGroup&, bool enabled) override { toggles.push_back(enabled); }
    void groupDidChangeEffectAtIndex(QVGroup&, std::int64_t index) override { changedIndexes.push_back(index); }
    void groupEffectDidChangeModifyingState(QVGroup&, QVEffect&) override { ++modifyingNotices; }
};

// A width x height image whose pixel i holds (A, R, G, B) = (0.25 + i, i + 1, i + 2, i + 3) / 100.
inline QVImage::Ref makeTestImage(std::size_t width, std::size_t height) {
    auto* buf = static_cast<float*>(std::malloc(width * height * 16));
    for (std::size_t i = 0; i < width * height; ++i) {
        buf[i * 4 + 0] = (0.25f + static_cast<float>(i)) / 100.0f;
        for (int c = 1; c < 4; ++c) buf[i * 4 + c] = static_cast<float>(i + c) / 100.0f;
    }
    return QVImage::withBuffer(buf, width, height);
}
